#!/usr/bin/env bash
# Sets everything up, starts the stand-in service on loopback and runs runse against it. With a
# display the program opens its window; without one the scripted tour runs and writes screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh

data_dir="${RUNSE_DEMO_DIR:-$PWD/build/demo}"
mkdir -p "$data_dir"
port=8686
if curl -s -o /dev/null "http://127.0.0.1:$port/"; then
    echo "Something already answers on 127.0.0.1:$port; stop it first." >&2
    exit 1
fi

# The stand-in runs in its test mode, where every captcha is 1234, so the tour can sign in through
# the login window by itself and a person trying the demo always knows the answer.
echo "== starting the stand-in service on 127.0.0.1:$port (accounts in $data_dir)"
build/tools/standin/runse-standin --port "$port" --data "$data_dir/standin.db" \
    --update-info tools/standin/data/update-info.txt --test-captcha 1234 --quiet &
standin=$!
trap 'kill $standin 2> /dev/null || true' EXIT
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    sleep 0.1
done

echo "Sign in with vipdemo / vip12345 (VIP member) or demo / demo1234 (ordinary member); captcha 1234."
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "== starting runse"
    build/runse
else
    echo "== no display: running the scripted tour"
    build/runse-tour "$data_dir/tour"
    echo "== a start that finds version 2.4 published, signed by this build's key, and installs it"
    bash tests/e2e/update.sh build/tools/standin/runse-standin build/runse-tour "$data_dir/update" \
        build/update-key/private.pem
    echo "Screenshots of the tour are in $data_dir/tour and $data_dir/update/shots"
fi
