#!/usr/bin/env bash
# The static checks, each over every file of its kind that git tracks:
#   - our C++ files are formatted as .clang-format says (the framework's conventions);
#   - every shell script (scripts/, release/, release/in-root/, tests/, .ci/run) passes shellcheck;
#   - every Python file passes pyflakes;
#   - patches/juce/series lists every patches/juce/*.patch, each with its DEP-3 header, and
#     patches/juce/README.md has a row of at most 300 characters for each and names no other.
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

# The framework's queue, its headers and its table: series lists every patch file and no other; each
# patch opens with the DEP-3 fields (a patch Forwarded as not-needed names the JUCE that has the fix)
# and its 9.0.4 status; each patch file is named in a row (by its file name, or by its number at the
# start of the row), each patch the table names is there, and no row is over 300 characters.
table=patches/juce/README.md
mapfile -t patches < <(cd patches/juce && ls -- *.patch)
mapfile -t queue < <(sed -e 's/#.*//' -e 's/[[:space:]].*//' -e '/^$/d' patches/juce/series)
if [ "$(printf '%s\n' "${queue[@]}" | sort)" != "$(printf '%s\n' "${patches[@]}")" ]; then
    log "FAILED: patches/juce/series does not list exactly the patch files of patches/juce"
    status=1
fi
headers=()
for p in "${patches[@]}"; do
    head=$(sed '/^\(diff \|--- \)/q' "patches/juce/$p")
    for field in Description Author Forwarded Last-Update JUCE-9.0.4; do
        grep -q "^$field: ." <<<"$head" || headers+=("$p lacks $field")
    done
    forwarded=$(sed -n 's/^Forwarded: //p' <<<"$head")
    case $forwarded in
        not-yet) ;;
        not-needed) grep -q '^Applied-Upstream: .' <<<"$head" || headers+=("$p is not-needed but names no Applied-Upstream") ;;
        *) headers+=("$p is Forwarded '$forwarded', not not-yet or not-needed") ;;
    esac
done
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
mapfile -t long < <(awk 'length($0) > 300 && /^\| / { print FILENAME ":" FNR ": " length($0) " characters" }' "$table")
if [ ${#missing[@]} -gt 0 ] || [ ${#unknown[@]} -gt 0 ] || [ ${#long[@]} -gt 0 ] || [ ${#headers[@]} -gt 0 ]; then
    [ ${#missing[@]} -eq 0 ] || log "FAILED: $table has no row for: ${missing[*]}"
    [ ${#unknown[@]} -eq 0 ] || log "FAILED: $table names patches that patches/juce does not have: ${unknown[*]}"
    [ ${#long[@]} -eq 0 ] || log "FAILED: rows over 300 characters: ${long[*]}"
    [ ${#headers[@]} -eq 0 ] || log "FAILED: patch headers: ${headers[*]}"
    status=1
else
    log "$table has a row for each of the ${#patches[@]} patches of the series, none over 300 characters, and each has its DEP-3 header"
fi
exit $status
