#!/usr/bin/env bash
# The slow checks, after the quick suite of scripts/test.sh (CI runs both):
#   asan  the whole test suite built with clang under AddressSanitizer and UndefinedBehaviorSanitizer
#         (leaks included), in build-asan/, less the tests listed in
#         tests/sanitizers/asan-excluded.txt with their reasons;
#   fuzz  every libFuzzer target of fuzz/ for RUNSE_FUZZ_SECONDS (30) seconds, from its seeds,
#         under the same sanitizers, in build-asan/; a crash or a failed check fails the stage;
#   tsan  the threaded tests listed in tests/sanitizers/threaded-tests.txt under ThreadSanitizer,
#         in build-tsan/.
# Usage: scripts/slow-checks.sh [asan] [fuzz] [tsan]   (no argument: all three, in that order)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(asan fuzz tsan)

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
    *)
        echo "unknown stage: $stage" >&2
        exit 2
        ;;
    esac
    echo "== $stage: $((SECONDS - start)) s"
done
