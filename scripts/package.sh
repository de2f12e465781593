#!/usr/bin/env bash
# Builds the Debian package of the program (build/runse_<version>_<arch>.deb): the program, its
# menu entry and its icon. Install it with: sudo apt install ./build/runse_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
(cd build && cpack -G DEB > /dev/null)
ls build/runse_*.deb
