#!/usr/bin/env bash
# Starts a headless weston that draws what it shows (so that its screenshots
# hold the windows) on a socket of its own in a private runtime folder, waits
# for the socket, then runs the command on it as a Wayland client and ends
# with its exit code. Ends with 77 (a skip) when weston does not start.
#
#   under_weston.sh WESTON SECONDS -- COMMAND [ARG...]
set -uo pipefail

weston=$1
seconds=$2
shift 2
[ "${1-}" = "--" ] && shift

runtime=$(mktemp -d "${TMPDIR:-/tmp}/vcaredit-weston.XXXXXX") || exit 1
chmod 700 "$runtime"
# A name of its own, so that compositors of tests run side by side never meet.
socket="vcaredit-weston-$$"
XDG_RUNTIME_DIR=$runtime "$weston" --backend=headless-backend.so --use-pixman \
    --width=1024 --height=768 --socket="$socket" --idle-time=0 --no-config --debug \
    >"$runtime/weston.log" 2>&1 &
weston_pid=$!
trap 'kill "$weston_pid" 2>/dev/null; wait "$weston_pid" 2>/dev/null; rm -rf "$runtime"' EXIT

deadline=$((SECONDS + seconds))
until [ -S "$runtime/$socket" ]; do
    if ! kill -0 "$weston_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
        echo "under_weston.sh: weston did not start, skipped:" >&2
        cat "$runtime/weston.log" >&2
        exit 77
    fi
    sleep 0.05
done

# Under the leak checker: the graphics driver a Wayland client loads leaks
# from code it unloads again, known only by the full stack's library names.
if [ -n "${LSAN_OPTIONS-}" ]; then
    export LSAN_OPTIONS="$LSAN_OPTIONS:fast_unwind_on_malloc=0"
fi
XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=$socket QT_QPA_PLATFORM=wayland "$@"
code=$?
exit "$code"
