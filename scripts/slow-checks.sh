#!/usr/bin/env bash
# The slow checks, after the quick suite of scripts/test.sh (CI runs both):
#   asan  the whole test suite built with clang under AddressSanitizer and UndefinedBehaviorSanitizer
#         (leaks included), in build-asan/, less the tests listed in
#         tests/sanitizers/asan-excluded.txt with their reasons;
#   fuzz  every libFuzzer target of fuzz/ for RUNSE_FUZZ_SECONDS (30) seconds, from its seeds,
#         under the same sanitizers, in build-asan/; a crash or a failed check fails the stage;
#   tsan  the threaded tests listed in tests/sanitizers/threaded-tests.txt under ThreadSanitizer,
#         in build-tsan/;
#   windows  the core and its tests cross-built for Windows with mingw-w64 in build-win/ and run
#         under wine, in a wine prefix of its own in a temporary folder, against the stand-in
#         service started here as a Linux process (built in build/), with the GBK table written
#         by glibc's iconv; judged by the test program's exit code and GoogleTest's report.
# Usage: scripts/slow-checks.sh [asan] [fuzz] [tsan] [windows]   (no argument: all four, in that order)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(asan fuzz tsan windows)

bash scripts/install-deps.sh

sanitizers=$root/tests/sanitizers
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$sanitizers/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="suppressions=$sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

# One configuration per sanitizer tree: clang, -O1 with line tables for the reports, no benchmarks.
configure() {
    local dir=$1 flags=$2
    shift 2
    CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
        -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" \
        -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
        -DRUNSE_WERROR=ON -DRUNSE_BUILD_BENCH=OFF "$@" > /dev/null
}

asan_tree() {
    configure build-asan "-fsanitize=address,undefined -fno-sanitize-recover=all" \
        -DRUNSE_BUILD_FUZZ=ON -DRUNSE_FUZZ_SECONDS="${RUNSE_FUZZ_SECONDS:-30}"
    cmake --build build-asan -j2
}

# The Windows core under wine. The stand-ins and the wine prefix are this stage's own and go
# when it ends, whatever the outcome.
windows_tmp=""
windows_pids=()
windows_cleanup() {
    local p
    for p in ${windows_pids[@]+"${windows_pids[@]}"}; do
        kill "$p" 2> /dev/null || true
    done
    windows_pids=()
    if [ -n "$windows_tmp" ]; then
        WINEPREFIX=$windows_tmp/prefix wineserver -k 2> /dev/null || true
        rm -rf "$windows_tmp"
        windows_tmp=""
    fi
}

windows_stage() {
    bash scripts/install-deps.sh windows
    trap windows_cleanup EXIT
    windows_tmp=$(mktemp -d /tmp/runse-windows-XXXXXX)
    local tmp=$windows_tmp

    echo "== windows: build (mingw-w64)"
    cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
        -DRUNSE_WERROR=ON > /dev/null
    cmake --build build-win -j2 --target runse_core_tests runse_swap_fixture
    echo "== windows: the stand-in (Linux) and the GBK table of glibc's iconv"
    [ -f build/CMakeCache.txt ] || cmake -S . -B build > /dev/null
    cmake --build build -j2 --target runse-standin
    python3 tests/windows/gbk_table.py "$tmp/gbk.txt"
    head -c 200000 /dev/urandom > "$tmp/runse-new.exe"
    # shellcheck source=tests/e2e/standin.sh
    source tests/e2e/standin.sh
    local standin=build/tools/standin/runse-standin
    start_standin "$standin" "$tmp/standin.log" --data "$tmp/standin.db" \
        --update-info tools/standin/data/update-info.txt --update-file "$tmp/runse-new.exe"
    windows_pids+=("$pid")
    local standin_url=$base
    start_standin "$standin" "$tmp/standin-short.log" --data "$tmp/standin-short.db" \
        --update-info tools/standin/data/update-info.txt --update-file "$tmp/runse-new.exe" --update-fault short
    windows_pids+=("$pid")
    local short_url=$base

    echo "== windows: the core tests under wine"
    export WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    wineboot --init > /dev/null 2>&1 || true
    local report=$tmp/report.txt rc=0
    (cd build-win/tests &&
        RUNSE_GBK_TABLE=$(winepath -w "$tmp/gbk.txt" 2> /dev/null) RUNSE_STANDIN_URL=$standin_url \
            RUNSE_STANDIN_SHORT_URL=$short_url RUNSE_STANDIN_UPDATE_FILE=runse-new.exe \
            timeout 900 wine runse_core_tests.exe --gtest_brief=1 > "$report" 2> "$tmp/wine-stderr.txt") || rc=$?
    cat "$report"
    # wine's own messages go to stderr; the test program's exit code and report decide.
    local failed=0
    if [ "$rc" -ne 0 ] || ! grep -q '^\[  PASSED  \]' "$report" || grep -q '^\[  FAILED  \]' "$report"; then
        echo "windows: the core tests failed under wine (exit code $rc)" >&2
        tail -n 20 "$tmp/wine-stderr.txt" >&2
        failed=1
    fi
    windows_cleanup
    trap - EXIT
    return "$failed"
}

for stage in "${stages[@]}"; do
    start=$SECONDS
    case $stage in
    asan)
        echo "== asan: build"
        asan_tree
        echo "== asan: the whole test suite"
        excluded=$(sed -n 's/^test[[:space:]]\+//p' "$sanitizers/asan-excluded.txt" | paste -sd '|')
        [ -z "$excluded" ] || echo "left out (tests/sanitizers/asan-excluded.txt): $excluded"
        (cd build-asan && ctest --output-on-failure -j2 --timeout 600 -LE fuzz ${excluded:+-E "$excluded"})
        ;;
    fuzz)
        echo "== fuzz: build"
        asan_tree
        echo "== fuzz: each target for ${RUNSE_FUZZ_SECONDS:-30} s"
        (cd build-asan && ctest --output-on-failure -j2 -L fuzz)
        ;;
    tsan)
        echo "== tsan: build"
        list=$sanitizers/threaded-tests.txt
        mapfile -t targets < <(sed -n 's/^exe[[:space:]]\+//p' "$list")
        labels=$(sed -n 's/^label[[:space:]]\+//p' "$list" | sed 's/.*/^&$/' | paste -sd '|')
        pattern=$(sed -n 's/^test[[:space:]]\+//p' "$list" | paste -sd '|')
        configure build-tsan "-fsanitize=thread"
        cmake --build build-tsan -j2 --target "${targets[@]}"
        echo "== tsan: the threaded tests"
        # Only the listed executables are built, so only the listed tests are run.
        cd build-tsan
        [ -z "$labels" ] || ctest --output-on-failure -j2 --timeout 600 -L "$labels"
        [ -z "$pattern" ] || ctest --output-on-failure -j2 --timeout 600 -R "$pattern"
        cd "$root"
        ;;
    windows)
        windows_stage
        ;;
    *)
        echo "unknown stage: $stage" >&2
        exit 2
        ;;
    esac
    echo "== $stage: $((SECONDS - start)) s"
done
