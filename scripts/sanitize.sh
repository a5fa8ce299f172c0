#!/usr/bin/env bash
# The sanitizer and fuzzing stages, run by CI after scripts/test.sh:
#   1. AddressSanitizer + UndefinedBehaviorSanitizer (clang-14, build/asan): the unit tests, the VST3
#      state test, the careless-host test (a host that lets go without the shutdown calls and unloads
#      the module), the embedded editor tests (on a private Xvfb) and the at-rest tests against the
#      instrumented bundle, and a replay of every fuzz corpus;
#   2. libFuzzer, two targets at a time, for TANU_FUZZ_SECONDS each (default 90): every target that
#      FUZZ_CI_TARGETS in scripts/lib/fuzz.sh lists, which is all of them (scripts/fuzz-long.sh runs them for
#      longer, outside CI);
#   3. ThreadSanitizer (clang-14, build/tsan): the two stress tests for TANU_STRESS_SECONDS (default
#      30) each: a race between host threads and a new message thread showed in four of six 30 s
#      runs and in none of CI's earlier 5 s ones.
# Any sanitizer report, fuzzer crash or failing test fails the run. Suppressions, each with its
# reason, live in tests/reliability/sanitizers. The plug-in validator and the other tests of
# tests/bundle run in the normal build only: an instrumented plug-in cannot be loaded by uninstrumented
# tools, so these trees also skip the bundle's manifest step.
# Usage: scripts/sanitize.sh
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/lib/common.sh"
# shellcheck source=scripts/lib/fuzz.sh
. "$REPO_ROOT/scripts/lib/fuzz.sh"
help_requested "$@"

FUZZ_SECONDS=${TANU_FUZZ_SECONDS:-90}
export TANU_STRESS_SECONDS=${TANU_STRESS_SECONDS:-30}

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
setup_ccache
sanitizer_environment

use_no_display
status=0
started=$(date +%s)

# 1. AddressSanitizer and UndefinedBehaviorSanitizer: the tests, then a replay of every corpus.
build_asan_tree TANUTests TANULv2ClientTests TANUVst3StateTests TANUEmbeddedEditorTests TANUCarelessHostTests TANUAtRestTests
log "running the unit, host and corpus tests under AddressSanitizer and UndefinedBehaviorSanitizer"
timeout 1200 ctest --test-dir "$ASAN_TREE" --output-on-failure -j "$(parallel_jobs)" -L 'unit|host|fuzz' || status=1

# 2. Fuzzing, two targets at a time.
log "fuzzing ${#FUZZ_CI_TARGETS[@]} targets for ${FUZZ_SECONDS}s each"
run_fuzzers_in_pairs "$FUZZ_SECONDS" "${FUZZ_CI_TARGETS[@]}" || status=1

# 3. ThreadSanitizer on the stress tests: threads of a host against one processor, and two host
#    threads making and releasing instances of the instrumented bundle.
tsan="$BUILD_DIR/tsan"
clang_tree "$tsan" "-fsanitize=thread -fno-omit-frame-pointer" TANUConcurrencyTests TANUAtRestTests
log "running the stress tests under ThreadSanitizer for ${TANU_STRESS_SECONDS}s each"
timeout 600 ctest --test-dir "$tsan" --output-on-failure -L stress || status=1

log "sanitizer stages took $(( $(date +%s) - started ))s"
exit $status
