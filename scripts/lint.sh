#!/usr/bin/env bash
# Checks that our own C++ files are formatted as .clang-format says (the framework's conventions).
#   scripts/lint.sh          report the files that differ and fail
#   scripts/lint.sh --fix    reformat them in place
set -euo pipefail
REPO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$REPO_ROOT/scripts/lib/common.sh"

ensure_packages clang-format-14
cd "$REPO_ROOT"

# Our files only: tracked C++ sources and headers; the framework lives outside the tree.
mapfile -t files < <(git ls-files '*.cpp' '*.h')

if [ "${1:-}" = "--fix" ]; then
    clang-format-14 -i "${files[@]}"
    log "formatted ${#files[@]} files"
    exit 0
fi

unformatted=()
for f in "${files[@]}"; do
    clang-format-14 --style=file "$f" | cmp -s - "$f" || unformatted+=("$f")
done

if [ ${#unformatted[@]} -gt 0 ]; then
    for f in "${unformatted[@]}"; do
        clang-format-14 --style=file "$f" | diff -u "$f" - | head -n 20 >&2 || true
    done
    die "${#unformatted[@]} file(s) differ from .clang-format: ${unformatted[*]} (scripts/lint.sh --fix)"
fi
log "all ${#files[@]} C++ files are formatted"
