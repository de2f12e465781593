#!/usr/bin/env bash
# Runs a test program inside its own D-Bus session with a real Secret Service (gnome-keyring),
# unlocked with a throw-away password, so that the program's keyring calls meet a real keyring.
#   with_keyring.sh PROGRAM [ARGS...]
set -euo pipefail
home=$(mktemp -d)
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
status=0
# The keyring daemon lives in the session; its output goes nowhere, so nothing waits for it.
timeout 170 dbus-run-session -- bash -c '
    printf "throw-away" | gnome-keyring-daemon --foreground --unlock --components=secrets > /dev/null 2>&1 &
    daemon=$!
    for _ in $(seq 100); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
            string:org.freedesktop.secrets 2> /dev/null | grep -q "boolean true" && break
        sleep 0.05
    done
    RUNSE_TEST_KEYRING=1 "$@"
    status=$?
    kill "$daemon" 2> /dev/null
    wait "$daemon" 2> /dev/null
    exit $status
' keyring "$@" < /dev/null || status=$?
rm -rf "$home"
exit $status
