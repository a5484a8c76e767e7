#!/usr/bin/env bash
# Starts a window manager on $DISPLAY, waits until it has taken the screen
# (it names its check window in the root window's _NET_SUPPORTING_WM_CHECK),
# then runs the command and ends with its exit code. Fails when the window
# manager ends or has not taken the screen within the time limit.
#
#   under_window_manager.sh WINDOW_MANAGER XPROP SECONDS -- COMMAND [ARG...]
set -uo pipefail

window_manager=$1
xprop=$2
seconds=$3
shift 3
[ "${1-}" = "--" ] && shift

"$window_manager" >/dev/null 2>&1 &
wm_pid=$!
trap 'kill "$wm_pid" 2>/dev/null' EXIT

deadline=$((SECONDS + seconds))
until "$xprop" -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id #'; do
    if ! kill -0 "$wm_pid" 2>/dev/null; then
        echo "under_window_manager.sh: $window_manager ended before it took the screen" >&2
        exit 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
        echo "under_window_manager.sh: $window_manager did not take the screen within ${seconds}s" >&2
        exit 1
    fi
    sleep 0.05
done

"$@"
