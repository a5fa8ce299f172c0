#!/usr/bin/env bash
# Fetches the framework as Debian trixie's source package (Debian's patches applied by dpkg-source)
# into the cache, applies TANU's own queue (patches/juce/series) on top with quilt, and prints the
# path of the tree.
#
# The upstream version is named here and nowhere else. Debian may replace its package of that version
# by a point release (8.0.6+ds-2, then 8.0.6+ds-3 or 8.0.6+ds-2+deb13u1); the old one then leaves the
# archive. So a fresh machine takes the newest Debian revision of this upstream version that trixie
# offers, and a machine that already has a tree of it keeps that one. The tree records the revision
# (.tanu-debian-version) and the configure step prints it. A revision the queue does not apply to
# stops the fetch with a message saying so.
#
# The tree keeps one path whatever patches it carries, so ccache keeps hitting for every framework
# file a patch does not touch. Quilt keeps the record of TANU's queue in the tree (tanu_quilt in
# common.sh): when the tree no longer carries the queue exactly, the patches from the first one that
# differs on are popped and the queue pushed again, or, if that does not go cleanly, the tree is
# unpacked afresh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/common.sh
. "$here/common.sh"

JUCE_UPSTREAM_VERSION=8.0.6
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

unpack_fresh() {
    ensure_packages dpkg-dev quilt ca-certificates debian-archive-keyring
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
    log "applying TANU's queue, patches/juce/series"
    tanu_quilt "$work/juce" push -a -q >&2 || die "TANU's queue does not apply to juce=$JUCE_DEB_VERSION (quilt stopped at the patch above): refresh it against that tree, or configure with -DTANU_JUCE_DIR=<a JUCE 8 tree>"
    echo "$JUCE_DEB_VERSION" > "$work/juce/$revision_name"
    touch "$work/juce/.tanu-ready"
    rm -rf "$tree"
    mv "$work/juce" "$tree"
    rm -rf "$work"
}

# The first patch of the queue that the tree does not carry as the repo has it, by its place in the
# series (0 for the first); empty when the tree carries exactly the queue.
first_difference() {
    local verdicts i=0 v
    verdicts=$("$here/juce-patches-in-place.sh" "$tree" 2>/dev/null) && return 0
    while IFS= read -r v; do
        case $v in "has "*) i=$((i + 1)) ;; *) break ;; esac
    done <<<"$verdicts"
    echo "$i"
}

ensure_packages quilt
if [ ! -f "$tree/.tanu-ready" ] || [ ! -d "$tree/$TANU_QUILT_PC" ]; then
    unpack_fresh # no tree yet, or one made before quilt kept its record
else
    keep=$(first_difference)
    if [ -n "$keep" ]; then
        mapfile -t queue < <(tanu_queue)
        log "the framework tree does not carry TANU's queue as it is; popping it from patch $((keep + 1)) on"
        if [ "$keep" -eq 0 ]; then popped=(pop -a -f -q); else popped=(pop -f -q "${queue[$((keep - 1))]}"); fi
        applied=$(mktemp)
        cat "$tree/$TANU_QUILT_PC/applied-patches" > "$applied" 2>/dev/null || true
        if ! { { [ ! -s "$applied" ] || tanu_quilt "$tree" --series "$applied" "${popped[@]}"; } \
            && tanu_quilt "$tree" push -a -q; } >&2; then
            log "the queue does not go on cleanly; unpacking the tree afresh"
            unpack_fresh
        fi
        rm -f "$applied"
    fi
fi
# A tree made before the revision was recorded carries it in its name.
[ -f "$tree/$revision_name" ] || echo "$JUCE_DEB_VERSION" > "$tree/$revision_name"
echo "$tree"
