#!/usr/bin/env bash
# Start to visible login window, and resident memory then: the real program in a real X server
# (Xvfb) against the stand-in service at the address built into it, repeated; prints the median.
#   bench/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-15}
port=$(sed -n 's/^RUNSE_STANDIN_PORT:STRING=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
cleanup() {
    kill "${standin:-}" "${xvfb:-}" 2> /dev/null || true
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

if curl -s -o /dev/null "http://127.0.0.1:$port/"; then
    echo "something already answers on 127.0.0.1:$port" >&2
    exit 1
fi
"$build/tools/standin/runse-standin" --port "$port" --data "$work/standin.db" \
    --update-info "$(dirname "$0")/../tools/standin/data/update-info.txt" --quiet > /dev/null 2>&1 &
standin=$!
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3> "$work/display" > /dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    sleep 0.1
done
export DISPLAY=":$(tr -dc '0-9' < "$work/display")"

times=()
memory=()
for run in $(seq "$runs"); do
    start=$(date +%s%N)
    QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" "$build/runse" > /dev/null 2>&1 &
    app=$!
    until xwininfo -root -tree 2> /dev/null | grep -q '300x469'; do
        kill -0 "$app" 2> /dev/null || { echo "the program ended before its window appeared" >&2; exit 1; }
    done
    end=$(date +%s%N)
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$app/status")
    kill "$app"
    wait "$app" 2> /dev/null || true
    times+=($(((end - start) / 1000000)))
    memory+=($((rss / 1024)))
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "start to visible login window: median $(median "${times[@]}") ms over $runs runs (all: ${times[*]})"
echo "resident memory then: median $(median "${memory[@]}") MB (all: ${memory[*]})"
