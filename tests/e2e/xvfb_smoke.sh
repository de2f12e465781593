#!/usr/bin/env bash
# Starts the program in a real X server (Xvfb), waits for its main window to be mapped, takes a
# screenshot of the screen and checks that something was drawn.
#   xvfb_smoke.sh PROGRAM SCREENSHOT.png
set -euo pipefail
program=$1
shot=$2
mkdir -p "$(dirname "$shot")"

number=$((100 + $$ % 400))
while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
display=":$number"

Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp > /dev/null 2>&1 &
xvfb=$!
app=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2> /dev/null || true
    kill "$xvfb" 2> /dev/null || true
    wait 2> /dev/null || true
}
trap cleanup EXIT

for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$number" ] && break
    sleep 0.1
done

DISPLAY="$display" QT_QPA_PLATFORM=xcb "$program" &
app=$!

mapped=""
for _ in $(seq 150); do
    if DISPLAY="$display" xwininfo -root -tree 2> /dev/null | grep -q '999x760'; then
        mapped=yes
        break
    fi
    if ! kill -0 "$app" 2> /dev/null; then
        echo "the program ended before its window appeared" >&2
        exit 1
    fi
    sleep 0.1
done
[ -n "$mapped" ] || { echo "no 999x760 window was mapped" >&2; exit 1; }
sleep 1 # let it paint

DISPLAY="$display" import -window root "$shot"
colours=$(identify -format '%k' "$shot")
echo "screenshot $shot: $colours colours"
[ "$colours" -gt 50 ] || { echo "the screenshot looks blank" >&2; exit 1; }
