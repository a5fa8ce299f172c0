#!/usr/bin/env bash
# Builds everything (Release and Debug), runs every test with ctest, and builds the release packages
# from the Release tree and tests the Debian package installed. A warning in our own sources is an
# error here (TANU_WARNINGS_AS_ERRORS).
# Usage: scripts/test.sh
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/lib/common.sh"
help_requested "$@"

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${HOST_PACKAGES[@]}" "${HOST_TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" \
    "${PACKAGE_PACKAGES[@]}"
setup_ccache

validator=$("$REPO_ROOT/scripts/lib/get-validator.sh")
configure_and_build "$RELEASE_TREE" Release all -- -DTANU_BUILD_TESTS=ON -DTANU_BUILD_BENCHMARKS=ON -DTANU_WARNINGS_AS_ERRORS=ON \
    -DTANU_VST3_VALIDATOR="$validator"
# Debug builds keep the framework's assertions armed; the plug-in bundle itself is tested in Release.
configure_and_build "$DEBUG_TREE" Debug TANUTests TANULv2ClientTests -- -DTANU_BUILD_TESTS=ON -DTANU_WARNINGS_AS_ERRORS=ON \
    -DTANU_VST3_VALIDATOR="$validator"

use_no_display
status=0
log "running the Release tests"
ctest --test-dir "$RELEASE_TREE" --output-on-failure -j "$(parallel_jobs)" || status=1

# The release packages, made from the Release tree just tested, then installed, tested through the
# installed bundle and removed again.
log "packaging the Release tree and testing the installed package"
dist="$BUILD_DIR/dist"
if "$REPO_ROOT/release/package.sh" --build-dir "$RELEASE_TREE" --out "$dist"; then
    "$REPO_ROOT/scripts/lib/install-test.sh" "$dist/tanu_$(tree_version "$RELEASE_TREE")-1_amd64.deb" "$RELEASE_TREE" || status=1
else
    status=1
fi
log "running the Debug tests"
ctest --test-dir "$DEBUG_TREE" --output-on-failure -j "$(parallel_jobs)" -L unit || status=1
exit $status
