#!/usr/bin/env bash
# Wrote the saved states in tests/golden with the version that first shipped them (TANU 1.0):
# processor blobs through the engine, whole component streams through the built bundle.
#
# Those files are a promise that projects saved with 1.0 load for ever. Do not rerun this to make a
# golden test pass after a change of the saved format: keep the files and teach the loader the old
# format instead. Rerun it only to add files for new settings (then commit only the new ones).
set -euo pipefail
REPO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$REPO_ROOT/build/release}

TANU_REWRITE_GOLDEN_FILES=1 "$build/tests/TANUTests" --gtest_filter='SavedByVersion1/GoldenProcessorState.*'
TANU_REWRITE_GOLDEN_FILES=1 "$build/tests/host/TANUHostTests" --gtest_filter='SavedByVersion1/GoldenComponentStream.*'
git -C "$REPO_ROOT" status --short tests/golden
