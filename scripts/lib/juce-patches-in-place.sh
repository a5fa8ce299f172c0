#!/usr/bin/env bash
# Tells, for each of TANU's framework patches (patches/juce), whether the JUCE tree given carries it:
# prints "has NAME", "lacks NAME" or "unknown NAME" per patch and exits 0 only when the tree has all.
#
# A patch on its own is not enough to tell: several patches change neighbouring lines of one file, so
# a later patch alters an earlier one's context and the earlier one no longer reverses by itself.
# The files the patches touch are therefore copied aside and the patches reversed there for real,
# newest first; a patch that reverses is in, and one that instead applies is missing.
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/common.sh"
tree=${1:?usage: juce-patches-in-place.sh JUCE_TREE}

mapfile -t patches < <(juce_patches)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Every file named by a patch, copied with its path inside the tree.
for p in "${patches[@]}"; do
    sed -n 's|^+++ b/\([^\t\r]*\).*|\1|p' "$p"
done | sort -u | while IFS= read -r file; do
    if [ -f "$tree/$file" ]; then
        mkdir -p "$scratch/$(dirname "$file")"
        cp "$tree/$file" "$scratch/$file"
    fi
done

# No fuzz: with patch's default, a patch may "apply" to a tree where its hunk lands in another
# function than the one it fixes, and the tree would be reported as merely lacking it.
patch_quietly() { patch -p1 -f -s --fuzz=0 --no-backup-if-mismatch --reject-file=- -d "$scratch" "$@" >/dev/null 2>&1; }

status=0
verdicts=()
for ((i = ${#patches[@]} - 1; i >= 0; i--)); do
    p=${patches[$i]}
    if patch_quietly --dry-run -R -i "$p"; then
        patch_quietly -R -i "$p"
        verdicts[i]="has $(basename "$p")"
    elif patch_quietly --dry-run -N -i "$p"; then
        verdicts[i]="lacks $(basename "$p")"
        status=1
    else
        verdicts[i]="unknown $(basename "$p")"
        status=1
    fi
done
printf '%s\n' "${verdicts[@]}"
exit $status
