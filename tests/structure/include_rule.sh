#!/usr/bin/env bash
# The windows do not know each other: a file under src/<folder>/ includes the headers of its own
# folder, of shell/ and service/, and of the other folders only their core headers (headers with no
# Qt in them). src/app/ alone, the composition root, may include any window.
#   include_rule.sh SRC_DIR           exits 1 and names each include that breaks the rule
#   include_rule.sh --plant SRC_DIR   shows that the check fails on a planted include
set -euo pipefail

check() {
    local src=$1 fail=0 file folder include other
    while IFS= read -r file; do
        folder=${file%%/*}
        while IFS= read -r include; do
            other=${include%%/*}
            case "$other" in "$folder" | shell | service) continue ;; esac
            [ -f "$src/$include" ] || continue
            if grep -qE '^#include <Q|^#include "ui_|Q_OBJECT' "$src/$include"; then
                echo "include rule: src/$file includes $include, a window header of another folder" >&2
                fail=1
            fi
        done < <(sed -nE 's/^#include "([a-z_]+\/[A-Za-z0-9_]+\.h)".*/\1/p' "$src/$file")
    done < <(cd "$src" && find . \( -name '*.cpp' -o -name '*.h' \) ! -path './app/*' | sed 's#^\./##' | sort)
    return $fail
}

if [ "${1:-}" = "--plant" ]; then
    src=$2
    copy=$(mktemp -d)
    trap 'rm -rf "$copy"' EXIT
    cp -r "$src/." "$copy/"
    check "$copy" || { echo "include rule: the tree as it is breaks the rule" >&2; exit 1; }
    # The login window reaching for the main window, as it once did.
    echo '#include "rewrite/main_window.h"' >> "$copy/account/login_window.cpp"
    if check "$copy" 2> "$copy/report"; then
        echo "include rule: a planted include of another folder's window was not found" >&2
        exit 1
    fi
    grep -q 'src/account/login_window.cpp includes rewrite/main_window.h' "$copy/report"
    echo "include rule: the planted include was found"
    exit 0
fi

check "${1:?usage: include_rule.sh [--plant] SRC_DIR}"
echo "include rule: no window includes another folder's window"
