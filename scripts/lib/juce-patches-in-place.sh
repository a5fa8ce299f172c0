#!/usr/bin/env bash
# Tells whether the JUCE tree given carries exactly TANU's queue (patches/juce/series), as quilt
# recorded it there: prints, in the order of the series, "has NAME" for each patch applied in its
# place whose changes are still in the tree as the repo's patch makes them and "lacks NAME" for the
# others, then "extra NAME" for each patch applied that the series no longer has; exits 0 only when
# the tree has them all and no other.
#
# Quilt tells whether a patch is still in place as it pops it: the files as the patch left them must
# be what its backups with the repo's patch applied give. Popping changes the tree, so it is done on
# a copy of quilt's record and of the files the queue touches; the tree itself is left as it is.
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/common.sh"
tree=${1:?usage: juce-patches-in-place.sh JUCE_TREE}

mapfile -t queue < <(tanu_queue)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
applied=()
if [ -f "$tree/$TANU_QUILT_PC/applied-patches" ]; then
    cp -a "$tree/$TANU_QUILT_PC" "$scratch/"
    mapfile -t applied < "$tree/$TANU_QUILT_PC/applied-patches"
    cp "$tree/$TANU_QUILT_PC/applied-patches" "$scratch/.applied-series"
fi
if [ ${#applied[@]} -gt 0 ]; then
    (cd "$tree/$TANU_QUILT_PC" && find . -mindepth 2 -type f ! -name .timestamp | cut -d/ -f3- | sort -u) \
        | while IFS= read -r file; do
            if [ -f "$tree/$file" ]; then
                mkdir -p "$scratch/$(dirname "$file")"
                cp -p "$tree/$file" "$scratch/$file"
            fi
        done
fi

# Pop from the top: a patch that pops cleanly (-R checks it) was in place; one that does not is
# popped by force, which brings back the files as they were before it, and the ones below are asked.
# The series there is what is applied, as tanu_quilt says why.
declare -A intact=()
for ((i = ${#applied[@]} - 1; i >= 0; i--)); do
    if tanu_quilt "$scratch" --series "$scratch/.applied-series" pop -R -q >/dev/null 2>&1; then
        intact[$i]=1
    else
        tanu_quilt "$scratch" --series "$scratch/.applied-series" pop -f -q >/dev/null 2>&1
    fi
done

status=0
for ((i = 0; i < ${#queue[@]}; i++)); do
    if [ "${applied[$i]:-}" = "${queue[$i]}" ] && [ -n "${intact[$i]:-}" ]; then
        echo "has ${queue[$i]}"
    else
        echo "lacks ${queue[$i]}"
        status=1
    fi
done
for ((i = 0; i < ${#applied[@]}; i++)); do
    case " ${queue[*]} " in *" ${applied[$i]} "*) ;; *) echo "extra ${applied[$i]}"; status=1 ;; esac
done
exit $status
