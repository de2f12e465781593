#!/usr/bin/env bash
# Sets everything up, starts the stand-in service on loopback and tells how to sign in.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh

data_dir="${RUNSE_DEMO_DIR:-$HOME/.local/share/runse-demo}"
mkdir -p "$data_dir"
port=8686

echo "== starting the stand-in service on 127.0.0.1:$port (data in $data_dir)"
build/tools/standin/runse-standin --port "$port" --data "$data_dir/standin.sqlite" \
    --update-info tools/standin/data/update-info.txt &
standin=$!
trap 'kill $standin 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    sleep 0.1
done

echo "The stand-in service answers at http://127.0.0.1:$port. Press Ctrl-C to stop it."
wait $standin
