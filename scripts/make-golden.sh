#!/usr/bin/env bash
# Writes the saved states in tests/golden that are missing: processor blobs through the engine, whole
# component streams through the built bundle (tests/golden/WriteGolden.cpp). The files there were
# written by the version that first shipped them (TANU 1.0); the golden tests only compare with them.
#
# Those files are a promise that projects saved with 1.0 load for ever, so the writer never replaces
# one. Do not delete a file to make a golden test pass after a change of the saved format: keep the
# files and teach the loader the old format instead. Add a case to tests/support/GoldenStates.h and run
# this only to add files for new settings (then commit only the new ones).
# Usage: scripts/make-golden.sh [Release build tree, default build/release]
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/lib/common.sh"
help_requested "$@"
build=${1:-$RELEASE_TREE}

setup_ccache
cmake --build "$build" --parallel "$(parallel_jobs)" --target TANUGoldenWriter >&2
"$build/tests/TANUGoldenWriter"
git -C "$REPO_ROOT" status --short tests/golden
