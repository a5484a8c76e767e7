#!/usr/bin/env bash
# Runs a command on a D-Bus session bus of its own (dbus-run-session), which
# ends with it. Where no session bus can be started it ends with 77, which
# ctest counts as a skip, and says why.
set -u

skip=77
if ! command -v dbus-run-session >/dev/null 2>&1; then
  echo "skipped: dbus-run-session is not installed (scripts/setup.sh installs dbus-bin)"
  exit "$skip"
fi
if ! reason=$(dbus-run-session -- true 2>&1); then
  echo "skipped: no session bus can be started here: ${reason}"
  exit "$skip"
fi
exec dbus-run-session -- "$@"
