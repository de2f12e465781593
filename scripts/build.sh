#!/usr/bin/env bash
# Installs what is missing and builds everything into build/ (one build tree, two jobs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo ${RUNSE_CMAKE_ARGS:-} > /dev/null
cmake --build build -j2
