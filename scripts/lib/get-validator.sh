#!/usr/bin/env bash
# Builds the VST3 SDK's plug-in validator from Debian trixie's vst3sdk source package into the
# cache, once, and prints the path of the executable.
#
# The archive serves the package's orig tarballs but not its .dsc or Debian diff, so apt-get
# reports an error for those two; what counts is that every tarball arrived. The tarballs are
# unpacked by hand into the layout the SDK's build expects.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/common.sh
. "$here/common.sh"

VST3SDK_DEB_VERSION=3.7.10.14+~4.13.3-4
upstream=${VST3SDK_DEB_VERSION%-*}
home="$TANU_CACHE/vst3-validator-${VST3SDK_DEB_VERSION}"
validator="$home/validator"

# Builds from two clones at once share this cache: one fetches and builds, the other waits for it.
mkdir -p "$TANU_CACHE"
exec 9>"$TANU_CACHE/validator.lock"
flock 9

if [ ! -x "$validator" ] || [ ! -f "$home/.tanu-ready" ]; then
    ensure_packages build-essential cmake dpkg-dev ca-certificates debian-archive-keyring
    trixie_apt_update

    work="$TANU_CACHE/vst3sdk-src.tmp"
    rm -rf "$work"; mkdir -p "$work/download"
    log "downloading vst3sdk=$VST3SDK_DEB_VERSION"
    (cd "$work/download" && trixie_apt source --download-only -qq "vst3sdk=$VST3SDK_DEB_VERSION") >&2 \
        || log "apt-get source reported errors (expected for the .dsc and the Debian diff); checking the tarballs"

    # The main tarball holds the top-level build; each component tarball becomes its own folder.
    declare -A folders=([base]=base [cmake]=cmake [pluginterfaces]=pluginterfaces
                        [public-sdk]=public.sdk [vstgui4]=vstgui4)
    main="$work/download/vst3sdk_${upstream}.orig.tar.gz"
    [ -s "$main" ] || die "the main vst3sdk tarball did not arrive"
    for component in "${!folders[@]}"; do
        [ -s "$work/download/vst3sdk_${upstream}.orig-${component}.tar.gz" ] \
            || die "the vst3sdk tarball '$component' did not arrive"
    done

    src="$work/src"
    mkdir -p "$src"
    tar -xzf "$main" -C "$src" --strip-components=1
    for component in "${!folders[@]}"; do
        mkdir -p "$src/${folders[$component]}"
        tar -xzf "$work/download/vst3sdk_${upstream}.orig-${component}.tar.gz" \
            -C "$src/${folders[$component]}" --strip-components=1
    done
    [ -f "$src/public.sdk/samples/vst-hosting/validator/CMakeLists.txt" ] \
        || die "the unpacked SDK has no validator sources"

    # The other hosting samples need GTK and are added by directory globbing, so they are removed.
    rm -rf "$src/public.sdk/samples/vst-hosting/"{editorhost,audiohost,inspectorapp}

    log "building the VST3 validator"
    cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
        -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF \
        -DSMTG_ADD_VST3_UTILITIES=OFF -DSMTG_RUN_VST_VALIDATOR=OFF >&2
    cmake --build "$work/build" --target validator --parallel "$(parallel_jobs)" >&2
    built=$(find "$work/build" -type f -name validator -perm -u+x | head -n 1)
    [ -n "$built" ] || die "the validator was not built"

    rm -rf "$home"; mkdir -p "$home"
    cp "$built" "$validator"
    rm -rf "$work"
    touch "$home/.tanu-ready"
fi
echo "$validator"
