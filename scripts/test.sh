#!/usr/bin/env bash
# Sets everything up and runs every test: formatting, core, stand-in, windows, end to end.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNSE_CMAKE_ARGS="-DRUNSE_WERROR=ON ${RUNSE_CMAKE_ARGS:-}" bash scripts/build.sh

echo "== formatting"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== tests"
cd build
ctest --output-on-failure -j2 --timeout 300
