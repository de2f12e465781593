#!/usr/bin/env bash
# Figures of hostile input (bench/README.md): JsonField on long blank runs, the time-outs against
# a silent peer, and the peak memory of a rewrite request by reply size, each memory case in a
# process of its own. Builds bench_hostile_input in build/ first.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build > /dev/null
cmake --build build -j2 --target bench_hostile_input > /dev/null
bin=build/bench/bench_hostile_input

echo "== JsonField on long blank runs"
"$bin" --benchmark_filter='BM_JsonField' --benchmark_min_time=0.2

echo "== time-outs against a peer that never answers (real_time is the wait)"
"$bin" --benchmark_filter='BM_StalledPeer'

echo "== peak memory of one rewrite request"
for args in 12/1 1024/1 8192/1 102400/1 102400/0; do
    kib=${args%/*}
    announced=${args#*/}
    "$bin" --benchmark_filter="BM_RewriteReplyPeakMemory/KiB:$kib/announced:$announced/" 2> /dev/null |
        grep BM_RewriteReplyPeakMemory
done
