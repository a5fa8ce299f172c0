#!/usr/bin/env bash
# Fetches JUCE 8.0.6 as Debian trixie's source package (Debian's patches applied by dpkg-source)
# into the cache, once, and prints the path of the unpacked tree.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

JUCE_DEB_VERSION=8.0.6+ds-2
tree="$TANU_CACHE/juce-${JUCE_DEB_VERSION}"

if [ ! -f "$tree/.tanu-ready" ]; then
    ensure_packages dpkg-dev ca-certificates debian-archive-keyring
    trixie_apt_update
    work="$TANU_CACHE/juce-src.tmp"
    rm -rf "$work"; mkdir -p "$work"
    log "downloading and unpacking juce=$JUCE_DEB_VERSION"
    (cd "$work" && trixie_apt source -qq "juce=$JUCE_DEB_VERSION") >&2 \
        || die "apt-get source juce=$JUCE_DEB_VERSION failed"
    src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'juce-*' | head -n 1)
    [ -n "$src" ] && [ -f "$src/CMakeLists.txt" ] || die "unpacked JUCE tree not found in $work"
    rm -rf "$tree"
    mv "$src" "$tree"
    rm -rf "$work"
    touch "$tree/.tanu-ready"
fi
echo "$tree"
