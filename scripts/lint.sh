#!/usr/bin/env bash
# The static checks, each over every file of its kind that git tracks:
#   - our C++ files are formatted as .clang-format says (the framework's conventions);
#   - every shell script (scripts/, release/, release/in-root/, tests/, .ci/run) passes shellcheck;
#   - every Python file passes pyflakes;
#   - patches/juce/README.md has a row for every patches/juce/*.patch, and names no patch that is not
#     there.
# Usage: scripts/lint.sh [--fix]
#   --fix   reformat the C++ files that differ in place (the other checks only report)
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/lib/common.sh"
help_requested "$@"

ensure_packages clang-format-14 shellcheck pyflakes3
cd "$REPO_ROOT"

# Our files only: tracked C++ sources and headers; the framework lives outside the tree.
mapfile -t files < <(git ls-files '*.cpp' '*.h')

if [ "${1:-}" = "--fix" ]; then
    clang-format-14 -i "${files[@]}"
    log "formatted ${#files[@]} files"
    exit 0
fi

status=0
unformatted=()
for f in "${files[@]}"; do
    clang-format-14 --style=file "$f" | cmp -s - "$f" || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
    for f in "${unformatted[@]}"; do
        clang-format-14 --style=file "$f" | diff -u "$f" - | head -n 20 >&2 || true
    done
    log "FAILED: ${#unformatted[@]} file(s) differ from .clang-format: ${unformatted[*]} (scripts/lint.sh --fix)"
    status=1
else
    log "all ${#files[@]} C++ files are formatted"
fi

# Every shell script: by name, and those without the suffix by their first line. Sourced files are
# followed (-x) from the repo's top, where their "# shellcheck source=" paths start.
mapfile -t scripts < <(git ls-files | while IFS= read -r f; do
    case ${f##*/} in
        *.sh) echo "$f" ;;
        *.*) ;;
        *) [ -f "$f" ] && head -n 1 "$f" | grep -qE '^#!.*\b(ba)?sh\b' && echo "$f" ;;
    esac
done)
if shellcheck --external-sources --shell=bash "${scripts[@]}" >&2; then
    log "all ${#scripts[@]} shell scripts pass shellcheck"
else
    log "FAILED: shellcheck reports the findings above"
    status=1
fi

mapfile -t python < <(git ls-files '*.py')
if pyflakes3 "${python[@]}" >&2; then
    log "all ${#python[@]} Python files pass pyflakes"
else
    log "FAILED: pyflakes reports the findings above"
    status=1
fi

# The framework's patches and their table: each patch file named in a row (by its file name, or by
# its number at the start of the row), and each patch the table names, by file name or number, there.
table=patches/juce/README.md
mapfile -t patches < <(cd patches/juce && ls -- *.patch)
missing=()
for p in "${patches[@]}"; do
    grep -qF -- "$p" "$table" || grep -qE "^\| \[?${p%%-*}\b" "$table" || missing+=("$p")
done
unknown=()
while IFS= read -r named; do
    case $named in
        *.patch) [ -f "patches/juce/$named" ] || unknown+=("$named") ;;
        *) compgen -G "patches/juce/$named-*.patch" > /dev/null || unknown+=("$named") ;;
    esac
done < <({ grep -oE '\b[0-9]{4}-[A-Za-z0-9._-]+\.patch\b' "$table" || true
            grep -oE '^\| \[?[0-9]{4}\b' "$table" | grep -oE '[0-9]{4}' || true; } | sort -u)
if [ ${#missing[@]} -gt 0 ] || [ ${#unknown[@]} -gt 0 ]; then
    [ ${#missing[@]} -eq 0 ] || log "FAILED: $table has no row for: ${missing[*]}"
    [ ${#unknown[@]} -eq 0 ] || log "FAILED: $table names patches that patches/juce does not have: ${unknown[*]}"
    status=1
else
    log "$table has a row for each of the ${#patches[@]} patches and names no other"
fi
exit $status
