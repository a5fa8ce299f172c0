#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy's checks) over the plug-in's and tanu-host's own sources, with the
# Release tree's compile commands. Any finding fails. Not part of CI: each file takes 15 to 40 s of
# CPU, because it compiles the framework's headers.
# Usage: scripts/tidy.sh [FILE...]     default: Source/*.cpp tools/tanu-host/Source/*.cpp
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/lib/common.sh"
help_requested "$@"

ensure_packages clang-tidy-14
cd "$REPO_ROOT"

build=$RELEASE_TREE
if [ ! -f "$build/compile_commands.json" ]; then
    setup_ccache
    cmake -S "$REPO_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTANU_JUCE_DIR="$("$REPO_ROOT/scripts/lib/get-juce.sh")" \
        -DTANU_BUILD_TESTS=OFF >&2
fi
# The generated headers (BinaryData.h, JuceHeader.h) must exist before the sources can be read.
cmake --build "$build" --target TANUBinaryData >&2

files=("$@")
[ ${#files[@]} -gt 0 ] || mapfile -t files < <(git ls-files 'Source/*.cpp' 'tools/tanu-host/Source/*.cpp')

failed=()
for f in "${files[@]}"; do
    log "clang-tidy $f"
    findings=$(clang-tidy-14 -p "$build" --quiet "$f" 2>/dev/null | grep -E '(error|warning):' || true)
    [ -z "$findings" ] || { printf '%s\n' "$findings" >&2; failed+=("$f"); }
done
[ ${#failed[@]} -eq 0 ] || die "clang-tidy found faults in: ${failed[*]}"
log "clang-tidy: ${#files[@]} files clean"
