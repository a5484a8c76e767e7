#!/usr/bin/env bash
# Starts a window manager on $DISPLAY, waits until it has taken the screen
# (it names its check window in the root window's _NET_SUPPORTING_WM_CHECK)
# and then until it maps windows (a probe window, made with xev from the same
# tools as xprop, is shown on the screen: a window manager names its check
# window before it has loaded its theme and handles the windows' requests),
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

tools=$(dirname "$xprop")
probe_name="under-window-manager-probe-$$"
probe_pid=
trap 'kill $probe_pid "$wm_pid" 2>/dev/null' EXIT
# A window mapped while the window manager is still starting may never be
# handled: a probe that is not shown within a moment is made anew.
mapped=false
until $mapped; do
    "$tools/xev" -name "$probe_name" >/dev/null 2>&1 &
    probe_pid=$!
    probe_deadline=$((SECONDS + 2))
    while [ "$SECONDS" -lt "$probe_deadline" ]; do
        if "$tools/xwininfo" -name "$probe_name" 2>/dev/null | grep -q 'IsViewable'; then
            mapped=true
            break
        fi
        if ! kill -0 "$wm_pid" 2>/dev/null; then
            echo "under_window_manager.sh: $window_manager ended before it mapped a window" >&2
            exit 1
        fi
        if ! kill -0 "$probe_pid" 2>/dev/null; then
            echo "under_window_manager.sh: the probe window could not be made" >&2
            exit 1
        fi
        sleep 0.05
    done
    kill "$probe_pid" 2>/dev/null
    wait "$probe_pid" 2>/dev/null
    probe_pid=
    if ! $mapped && [ "$SECONDS" -ge "$deadline" ]; then
        echo "under_window_manager.sh: $window_manager mapped no window within ${seconds}s" >&2
        exit 1
    fi
done
trap 'kill "$wm_pid" 2>/dev/null' EXIT

"$@"
