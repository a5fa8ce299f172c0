#!/usr/bin/env bash
# Fetches the framework as Debian trixie's source package (Debian's patches applied by dpkg-source)
# into the cache, applies TANU's own fixes from patches/juce on top, and prints the path of the tree.
#
# The upstream version is named here and nowhere else. Debian may replace its package of that version
# by a point release (8.0.6+ds-2, then 8.0.6+ds-3 or 8.0.6+ds-2+deb13u1); the old one then leaves the
# archive. So a fresh machine takes the newest Debian revision of this upstream version that trixie
# offers, and a machine that already has a tree of it keeps that one. The tree records the revision
# (.tanu-debian-version) and the configure step prints it. A revision the patches do not apply to
# stops the fetch with a message saying so.
#
# The tree keeps one path whatever patches it carries, so ccache keeps hitting for every framework
# file a patch does not touch. The patches applied are recorded in the tree (their hash, and a copy
# of each); when the repo's patches differ from that record, the old ones are reversed and the new
# ones applied in place, or, if that does not go cleanly, the tree is unpacked afresh and patched.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/common.sh
. "$here/common.sh"

JUCE_UPSTREAM_VERSION=8.0.6
stamp_name=.tanu-patches          # hash of the patches applied
applied_name=.tanu-patches.d      # a copy of each, so that it can be reversed later
revision_name=.tanu-debian-version

mkdir -p "$TANU_CACHE"
# Several clones may build at once; only one of them changes the tree at a time.
exec 9>"$TANU_CACHE/juce.lock"
flock 9

# Debian's revisions of the upstream version: "8.0.6+ds-N" and their point-release forms.
is_our_revision() { [[ $1 == "$JUCE_UPSTREAM_VERSION"+ds-* ]]; }
newest() { # <versions...>: the newest by Debian's ordering
    local best="" v
    for v in "$@"; do
        if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
    done
    printf '%s' "$best"
}

# A tree this script already made for the upstream version, the newest if there are several.
existing=()
for t in "$TANU_CACHE"/juce-"$JUCE_UPSTREAM_VERSION"+ds-*; do
    [ -f "$t/.tanu-ready" ] && is_our_revision "${t##*/juce-}" && existing+=("${t##*/juce-}")
done
if [ ${#existing[@]} -gt 0 ]; then
    JUCE_DEB_VERSION=$(newest "${existing[@]}")
else
    ensure_packages dpkg-dev ca-certificates debian-archive-keyring
    offered() { trixie_apt_cache showsrc juce 2>/dev/null | sed -n 's/^Version: //p'; }
    trixie_apt_update
    candidates=()
    while IFS= read -r v; do is_our_revision "$v" && candidates+=("$v"); done < <(offered)
    if [ ${#candidates[@]} -eq 0 ]; then
        trixie_apt_refresh
        while IFS= read -r v; do is_our_revision "$v" && candidates+=("$v"); done < <(offered)
    fi
    [ ${#candidates[@]} -gt 0 ] || die "trixie offers no juce $JUCE_UPSTREAM_VERSION any more (it offers $(offered | sed 's/+ds-.*//' | sort -u | paste -sd ' ')); set JUCE_UPSTREAM_VERSION in scripts/lib/get-juce.sh to one of those and check that patches/juce still applies, or configure with -DTANU_JUCE_DIR=<a JUCE 8 tree>"
    JUCE_DEB_VERSION=$(newest "${candidates[@]}")
fi
tree="$TANU_CACHE/juce-${JUCE_DEB_VERSION}"
sources="$TANU_CACHE/juce-source-${JUCE_DEB_VERSION}" # the downloaded source package, kept for re-unpacking

mapfile -t patches < <(juce_patches)

# What a patch changes: everything from its first diff line on. The description above it (the fault,
# the evidence, the test) may be reworded without the tree being patched again.
patch_changes() { sed -n '/^\(diff \|--- \)/,$p' "$1"; }

patches_hash() {
    local p
    for p in "${patches[@]}"; do
        printf '%s\n' "$(basename "$p")"
        patch_changes "$p"
    done | sha256sum | cut -d' ' -f1
}
wanted=$(patches_hash)

# No fuzz: with patch's default, a hunk whose context has changed may land in a neighbouring
# function instead of failing, and a newer Debian revision would then be taken as fit.
patch_quietly() { patch -p1 -f -s --fuzz=0 --no-backup-if-mismatch --reject-file=- "$@" >/dev/null 2>&1; }

# Brings the tree in $1 from the patches recorded in it to the repo's. Recorded patches that the
# repo still has, unchanged and in the same order, stay applied; the rest are reversed, newest first,
# and the repo's remaining patches applied, each only after a dry run shows it goes cleanly.
update_patches() {
    local dir=$1 p recorded=() keep=0 i
    if [ -d "$dir/$applied_name" ]; then
        for p in "$dir/$applied_name"/*.patch; do
            [ -f "$p" ] && recorded+=("$p")
        done
    fi
    while [ $keep -lt ${#recorded[@]} ] && [ $keep -lt ${#patches[@]} ] \
        && cmp -s <(patch_changes "${recorded[$keep]}") <(patch_changes "${patches[$keep]}") \
        && [ "$(basename "${recorded[$keep]}")" = "$(basename "${patches[$keep]}")" ]; do
        keep=$((keep + 1))
    done
    for ((i = ${#recorded[@]} - 1; i >= keep; i--)); do
        p=${recorded[$i]}
        patch_quietly --dry-run -R -d "$dir" -i "$p" || return 1
        log "reversing the earlier $(basename "$p")"
        patch_quietly -R -d "$dir" -i "$p" || return 1
        rm -f "$p"
    done
    mkdir -p "$dir/$applied_name"
    # A kept patch's record takes the repo's wording.
    for ((i = 0; i < keep; i++)); do
        cp "${patches[$i]}" "$dir/$applied_name/"
    done
    for ((i = keep; i < ${#patches[@]}; i++)); do
        p=${patches[$i]}
        patch_quietly --dry-run -N -d "$dir" -i "$p" || return 1
        log "applying $(basename "$p")"
        patch_quietly -N -d "$dir" -i "$p" || return 1
        cp "$p" "$dir/$applied_name/"
    done
    echo "$wanted" > "$dir/$stamp_name"
}

unpack_fresh() {
    ensure_packages dpkg-dev patch ca-certificates debian-archive-keyring
    if ! ls "$sources"/*.dsc >/dev/null 2>&1; then
        trixie_apt_update
        rm -rf "$sources.tmp"; mkdir -p "$sources.tmp"
        log "downloading juce=$JUCE_DEB_VERSION"
        if ! (cd "$sources.tmp" && trixie_apt source --download-only -qq "juce=$JUCE_DEB_VERSION") >&2; then
            trixie_apt_refresh
            (cd "$sources.tmp" && trixie_apt source --download-only -qq "juce=$JUCE_DEB_VERSION") >&2 \
                || die "apt-get source juce=$JUCE_DEB_VERSION failed"
        fi
        rm -rf "$sources"; mv "$sources.tmp" "$sources"
    fi
    local work="$TANU_CACHE/juce-src.tmp" dscs
    dscs=("$sources"/*.dsc)
    local dsc=${dscs[0]}
    rm -rf "$work"; mkdir -p "$work"
    log "unpacking juce=$JUCE_DEB_VERSION with Debian's patches"
    dpkg-source -x "$dsc" "$work/juce" >&2 || die "dpkg-source could not unpack $dsc"
    [ -f "$work/juce/CMakeLists.txt" ] || die "unpacked JUCE tree not found in $work"
    update_patches "$work/juce" || die "TANU's framework patches do not apply to juce=$JUCE_DEB_VERSION: refresh patches/juce against it (scripts/lib/juce-patches-in-place.sh tells which), or configure with -DTANU_JUCE_DIR=<a JUCE 8 tree>"
    echo "$JUCE_DEB_VERSION" > "$work/juce/$revision_name"
    touch "$work/juce/.tanu-ready"
    rm -rf "$tree"
    mv "$work/juce" "$tree"
    rm -rf "$work"
}

# True when every one of the repo's patches is in place in the tree: the record alone does not show
# a patch reversed by hand (to watch a test fail without it) and never applied again.
patches_in_place() { "$here/juce-patches-in-place.sh" "$tree" >/dev/null; }

if [ ! -f "$tree/.tanu-ready" ]; then
    unpack_fresh
elif [ "$(cat "$tree/$stamp_name" 2>/dev/null)" = "$wanted" ] && ! patches_in_place; then
    ensure_packages patch
    log "the framework tree no longer carries all the patches it records; unpacking it afresh"
    unpack_fresh
elif [ "$(cat "$tree/$stamp_name" 2>/dev/null)" != "$wanted" ]; then
    ensure_packages patch
    log "the framework tree's patches differ from the repo's; updating them"
    if ! update_patches "$tree"; then
        log "the tree cannot be patched in place; unpacking it afresh"
        unpack_fresh
    fi
fi
# A tree made before the revision was recorded carries it in its name.
[ -f "$tree/$revision_name" ] || echo "$JUCE_DEB_VERSION" > "$tree/$revision_name"
echo "$tree"
