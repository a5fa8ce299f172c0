#!/usr/bin/env bash
# Checks the README.md a package tree carries in usr/share/doc/tanu, as users read it there:
#   - every link and picture it names that is not a web address (http, https, mailto) is in the
#     package: the target is resolved against usr/share/doc/tanu inside the tree, or against the
#     tree's top for an absolute path; links inside code are not links;
#   - every version it names (the package file names tanu_<version>-<revision>_<arch>.deb and
#     tanu-<version>-linux-..., and "TANU <version>") is the project's.
# release/package.sh runs it on the Debian package's tree before building the .deb.
# Usage: release/check-packaged-readme.sh <package tree> [<version>]
#   <version>   the project's version (default: CMakeLists.txt's project(VERSION))
# Prints one line for each missing target or wrong version; exits 1 if there is any.
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/../scripts/lib/common.sh"
help_requested "$@"
if [ $# -lt 1 ] || [ $# -gt 2 ]; then usage >&2; exit 2; fi
tree=$(cd "$1" && pwd) || exit 2
version=${2:-$(sed -n 's/^project(TANU VERSION \([^ )]*\).*/\1/p' "$REPO_ROOT/CMakeLists.txt")}
[ -n "$version" ] || die "cannot read the project's version from $REPO_ROOT/CMakeLists.txt"

doc_path=/usr/share/doc/tanu
readme="$tree$doc_path/README.md"
[ -f "$readme" ] || die "the package holds no $doc_path/README.md"

status=0
problem() { printf '[tanu] error: %s\n' "$*" >&2; status=1; }

# The link targets, one per line: inline links and pictures ](target), reference definitions
# [label]: target, and HTML src= and href= attributes, each once; fenced code blocks and code spans
# left out.
# shellcheck disable=SC2016 # the backticks are markdown's, not the shell's
link_targets() {
    awk '/^ ? ? ?(```|~~~)/ { fenced = !fenced; next } !fenced { print }' "$1" \
        | sed 's/`[^`]*`//g' \
        | {
            grep -oE '\]\([^)]*\)|^ {0,3}\[[^]]+\]:[[:space:]]*[^[:space:]]+|(src|href)="[^"]*"' || true
        } \
        | sed -E 's/^\]\((.*)\)$/\1/; s/^ *\[[^]]+\]:[[:space:]]*//; s/^(src|href)="(.*)"$/\2/' \
        | sed -E 's/^[[:space:]]*//; s/^<([^>]*)>.*/\1/; s/[[:space:]].*//' \
        | awk '!seen[$0]++'
}

while IFS= read -r target; do
    case $target in
        http://* | https://* | mailto:*) continue ;;
        '' | '#'*) continue ;; # a place in the README itself
        [A-Za-z]*:*)
            problem "$doc_path/README.md links $target, which is no file in the package and no web address"
            continue ;;
    esac
    file=${target%%#*}
    file=${file%%\?*}
    # %XX escapes, as a markdown viewer reads them (%20 for a space)
    file=$(printf '%b' "${file//%/\\x}")
    case $file in
        /*) resolved=$(realpath -m -s "$tree$file") ;;
        *) resolved=$(realpath -m -s "$tree$doc_path/$file") ;;
    esac
    shown=${resolved#"$tree"}
    if [[ $resolved != "$tree"/* ]]; then
        problem "$doc_path/README.md links $target, outside the package"
    elif [ ! -e "$resolved" ]; then
        problem "$doc_path/README.md links $target, but the package holds no $shown"
    fi
done < <(link_targets "$readme")

# Each version the README names, once, with the texts it stands in.
while IFS=' ' read -r named texts; do
    [ "$named" = "$version" ] \
        || problem "$doc_path/README.md names version $named (in $texts), but the project is $version (CMakeLists.txt)"
done < <({ grep -oE 'tanu_[0-9][0-9A-Za-z.+~]*-[0-9A-Za-z.+~]+_[a-z0-9]+\.deb|tanu-[0-9][0-9A-Za-z.+~]*-linux-|TANU [0-9]+(\.[0-9]+)+' "$readme" || true; } \
             | LC_ALL=C sort -u \
             | sed -E 's/^tanu_([^-]*)-.*/\1 &/; s/^tanu-(.*)-linux-$/\1 &/; s/^TANU (.*)/\1 &/' \
             | awk '{ v = $1; $1 = ""; sub(/^ /, ""); if (v in texts) texts[v] = texts[v] ", " $0; else texts[v] = $0 }
                    END { for (v in texts) print v, texts[v] }')

exit $status
