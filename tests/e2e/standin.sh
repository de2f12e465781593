# Sourced by the end-to-end scripts: start_standin STANDIN LOG [FLAGS...] starts the stand-in on a
# free loopback port (or the one FLAGS name), sets pid and base, and fails when it does not start.
start_standin() {
    local program=$1 log=$2
    shift 2
    "$program" --port 0 --quiet "$@" > "$log" 2>&1 &
    pid=$!
    base=""
    for _ in $(seq 100); do
        base=$(grep -o 'http://127.0.0.1:[0-9]*' "$log" | head -n 1 || true)
        [ -n "$base" ] && return 0
        sleep 0.1
    done
    cat "$log"
    return 1
}
