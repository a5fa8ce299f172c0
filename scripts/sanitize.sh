#!/usr/bin/env bash
# The sanitizer and fuzzing stages, run by CI after scripts/test.sh:
#   1. AddressSanitizer + UndefinedBehaviorSanitizer (clang-14, build/asan): the unit tests, the VST3
#      state test against the instrumented bundle, and a replay of both fuzz corpora;
#   2. libFuzzer on the processor's setStateInformation and on the VST3 component's setState, both
#      at once, for TANU_FUZZ_SECONDS each (default 90);
#   3. ThreadSanitizer (clang-14, build/tsan): the concurrency stress test for TANU_STRESS_SECONDS
#      (default 5).
# Any sanitizer report, fuzzer crash or failing test fails the run. Suppressions, each with its
# reason, live in tests/reliability/sanitizers. The plug-in validator and the other tests of
# tests/host run in the normal build only: an instrumented plug-in cannot be loaded by uninstrumented
# tools, so these trees also skip the bundle's manifest step.
set -euo pipefail
REPO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$REPO_ROOT/scripts/lib.sh"

FUZZ_SECONDS=${TANU_FUZZ_SECONDS:-90}
export TANU_STRESS_SECONDS=${TANU_STRESS_SECONDS:-5}
supp="$REPO_ROOT/tests/reliability/sanitizers"
corpus="$REPO_ROOT/tests/reliability/fuzz/corpus"

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" clang-14 libclang-rt-14-dev llvm-14
setup_ccache

# An instrumented bundle leaves the sanitizer runtime's symbols to the program that loads it, so the
# framework's --no-undefined for plug-in modules is lifted again (-z undefs) in these trees.
clang_tree() { # <dir> <sanitizer flags> <targets...> [-- <extra cmake arguments...>]
    local dir=$1 flags=$2; shift 2
    local targets=() extra=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=("$1"); shift; done
    [ "${1:-}" = "--" ] && { shift; extra=("$@"); }
    CC=clang-14 CXX=clang++-14 configure_and_build "$dir" RelWithDebInfo "${targets[@]}" -- \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
        "-DCMAKE_EXE_LINKER_FLAGS=$flags" "-DCMAKE_SHARED_LINKER_FLAGS=$flags" \
        "-DCMAKE_MODULE_LINKER_FLAGS=$flags -Wl,-z,undefs" \
        -DTANU_BUILD_TESTS=ON -DTANU_VST3_MANIFEST=OFF -DTANU_HOST_TESTS=OFF "${extra[@]}"
}

symbolizer=$(command -v llvm-symbolizer-14 || command -v /usr/lib/llvm-14/bin/llvm-symbolizer || true)
common="print_stacktrace=1:halt_on_error=1${symbolizer:+:external_symbolizer_path=$symbolizer}"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:check_initialization_order=1:$common"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="suppressions=$supp/ubsan.supp:$common"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:second_deadlock_stack=1:$common"

status=0
started=$(date +%s)

# 1. AddressSanitizer and UndefinedBehaviorSanitizer. The whole tree also carries libFuzzer's coverage
#    instrumentation, so the fuzzers link against the same framework objects as the tests.
asan="$REPO_ROOT/build/asan"
clang_tree "$asan" "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -fsanitize=fuzzer-no-link" \
    TANUTests TANUVst3StateTests TANUStateFuzzer TANUVst3StateFuzzer -- -DTANU_FUZZERS=ON
log "running the unit, host and corpus tests under AddressSanitizer and UndefinedBehaviorSanitizer"
timeout 1200 ctest --test-dir "$asan" --output-on-failure -j "$(jobs)" -L 'unit|host|fuzz' || status=1

# 2. Fuzzing. Each fuzzer starts from the committed seeds plus what earlier runs in this tree found;
#    a crash leaves its input under build/fuzz/crashes and fails the run.
fuzz="$REPO_ROOT/build/fuzz"
mkdir -p "$fuzz/crashes"
run_fuzzer() { # <target> <corpus name>
    local target=$1 name=$2
    mkdir -p "$fuzz/$name"
    "$asan/tests/reliability/$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=4096 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$fuzz/crashes/$name-" \
        "$fuzz/$name" "$corpus/$name" > "$fuzz/$name.log" 2>&1
}
log "fuzzing both targets for ${FUZZ_SECONDS}s"
run_fuzzer TANUStateFuzzer state & state_pid=$!
run_fuzzer TANUVst3StateFuzzer vst3 & vst3_pid=$!
for job in "state:$state_pid" "vst3:$vst3_pid"; do
    name=${job%%:*}
    if wait "${job#*:}"; then
        log "fuzzer $name: $(grep -E 'stat::number_of_executed_units' "$fuzz/$name.log" | awk '{print $2}') executions," \
            "corpus $(find "$fuzz/$name" -type f | wc -l) files, no crash"
    else
        status=1
        log "fuzzer $name found a fault; its input is in $fuzz/crashes. Log:"
        tail -n 60 "$fuzz/$name.log" >&2
    fi
done

# 3. ThreadSanitizer on the stress test alone.
tsan="$REPO_ROOT/build/tsan"
clang_tree "$tsan" "-fsanitize=thread -fno-omit-frame-pointer" TANUConcurrencyTests
log "running the concurrency stress test under ThreadSanitizer for ${TANU_STRESS_SECONDS}s"
timeout 600 ctest --test-dir "$tsan" --output-on-failure -L stress || status=1

log "sanitizer stages took $(( $(date +%s) - started ))s"
exit $status
