#!/usr/bin/env bash
# Starts the program in a real X server (Xvfb) against the stand-in service at the address built
# into it, waits for its login window to be mapped, takes a screenshot of the screen and checks
# that something was drawn.
#   xvfb_smoke.sh PROGRAM SCREENSHOT.png STANDIN UPDATE_INFO PORT
set -euo pipefail
program=$1
shot=$2
standin=$3
info=$4
port=$5
mkdir -p "$(dirname "$shot")"
work=$(mktemp -d)

if curl -s -o /dev/null "http://127.0.0.1:$port/"; then
    echo "something already answers on 127.0.0.1:$port, the address built into the program" >&2
    exit 1
fi
"$standin" --port "$port" --data "$work/standin.db" --update-info "$info" --quiet > "$work/standin.log" 2>&1 &
standin_pid=$!

# Xvfb picks a free display and writes its number once it accepts connections.
fdfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3> "$fdfile" > /dev/null 2>&1 &
xvfb=$!
app=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2> /dev/null || true
    kill "$standin_pid" 2> /dev/null || true
    kill "$xvfb" 2> /dev/null || true
    wait 2> /dev/null || true
    rm -f "$fdfile"
    rm -rf "$work"
}
trap cleanup EXIT

number=""
for _ in $(seq 100); do
    number=$(tr -dc '0-9' < "$fdfile")
    [ -n "$number" ] && break
    sleep 0.1
done
[ -n "$number" ] || { echo "Xvfb did not start" >&2; exit 1; }
display=":$number"

for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    sleep 0.1
done

# The program's remembered account goes to a folder of this run.
DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" "$program" &
app=$!

mapped=""
for _ in $(seq 150); do
    if DISPLAY="$display" xwininfo -root -tree 2> /dev/null | grep -q '300x469'; then
        mapped=yes
        break
    fi
    if ! kill -0 "$app" 2> /dev/null; then
        echo "the program ended before its window appeared" >&2
        exit 1
    fi
    sleep 0.1
done
[ -n "$mapped" ] || { echo "no 300x469 window was mapped" >&2; exit 1; }
sleep 1 # let it paint

DISPLAY="$display" import -window root "$shot"
colours=$(identify -format '%k' "$shot")
echo "screenshot $shot: $colours colours"
[ "$colours" -gt 50 ] || { echo "the screenshot looks blank" >&2; exit 1; }

# The close button ends the program by itself, with exit status 0, as a user ends it.
window_x=$(DISPLAY="$display" xwininfo -root -tree | sed -n 's/.*300x469+\([0-9]*\)+\([0-9]*\).*/\1/p' | head -1)
window_y=$(DISPLAY="$display" xwininfo -root -tree | sed -n 's/.*300x469+\([0-9]*\)+\([0-9]*\).*/\2/p' | head -1)
DISPLAY="$display" xdotool mousemove $((window_x + 281)) $((window_y + 10)) click 1
status=""
for _ in $(seq 100); do
    if ! kill -0 "$app" 2> /dev/null; then
        wait "$app" && status=0 || status=$?
        break
    fi
    sleep 0.1
done
app=""
[ "$status" = 0 ] || { echo "the close button did not end the program with status 0 (status: ${status:-still running})" >&2; exit 1; }
echo "the close button ended the program with status 0"
