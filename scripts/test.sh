#!/usr/bin/env bash
# Builds everything (Release and Debug) and runs every test with ctest.
set -euo pipefail
REPO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$REPO_ROOT/scripts/lib.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${HOST_PACKAGES[@]}" "${HOST_TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
setup_ccache

release="$REPO_ROOT/build/release"
debug="$REPO_ROOT/build/debug"

configure_and_build "$release" Release all -- -DTANU_BUILD_TESTS=ON -DTANU_BUILD_BENCHMARKS=ON
# Debug builds keep the framework's assertions armed; the plug-in bundle itself is tested in Release.
configure_and_build "$debug" Debug TANUTests -- -DTANU_BUILD_TESTS=ON

status=0
log "running the Release tests"
ctest --test-dir "$release" --output-on-failure -j "$(jobs)" || status=1
log "running the Debug tests"
ctest --test-dir "$debug" --output-on-failure -j "$(jobs)" -L unit || status=1
exit $status
