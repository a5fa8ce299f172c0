#!/usr/bin/env bash
# Builds TANU.vst3 for 64-bit Windows (Release), cross-compiled on Debian 12 with MinGW-w64, into
# build/windows, and prints the bundle's path. It does its own set-up on a fresh machine: the MinGW
# toolchain and Wine from Debian 12; trixie's mingw-w64 12 headers, fetched through a private apt
# configuration and only unpacked; static libpng and libjpeg built from Debian 12's sources; the
# framework copied from the Linux tree (scripts/lib/get-juce.sh) into a tree of its own with
# patches/juce/windows applied on top; a private Wine prefix, which writes moduleinfo.json at build
# time; and the VST3 validator cross-built for the tests (release/test-windows.sh).
# Usage: release/build-windows.sh [--tree DIR] [--no-validator]
#   --tree DIR       build into DIR instead of build/windows
#   --no-validator   skip building the Windows validator
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/common.sh
. "$here/../scripts/lib/common.sh"
# shellcheck source=release/windows/setup.sh
. "$here/windows/setup.sh"
help_requested "$@"

tree=$WINDOWS_TREE
validator=1
while [ $# -gt 0 ]; do
    case $1 in
        --tree) tree=$2; shift 2 ;;
        --no-validator) validator=0; shift ;;
        *) die "unknown argument '$1' (see --help)" ;;
    esac
done
case $tree in /*) ;; *) tree="$PWD/$tree" ;; esac

started=$(date +%s)
ensure_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
setup_ccache
export_release_date

linux_juce=$("$REPO_ROOT/scripts/lib/get-juce.sh")
# Several clones may build at once; only one of them sets up the cache at a time.
mkdir -p "$TANU_CACHE"
exec 8>"$TANU_CACHE/windows.lock"
flock 8
juce=$(windows_framework "$linux_juce")
sysroot=$(mingw_w64_sysroot)
static=$(windows_static_libs "$sysroot")
toolchain=$(windows_toolchain_file "$sysroot" "$static")
windows_wineprefix
flock -u 8

log "configuring $tree (Windows x64, Release)"
cmake -S "$REPO_ROOT" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTANU_JUCE_DIR="$juce" -DTANU_LV2=OFF -DTANU_PROGRAM=OFF -DTANU_BUILD_TESTS=OFF \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$WINDOWS_DIR/wine-run.sh" >&2
log "building TANU_VST3 in $tree"
cmake --build "$tree" --parallel "$(parallel_jobs)" --target TANU_VST3 >&2

bundle=$(tree_bundle "$tree")
module="$bundle/Contents/x86_64-win/TANU.vst3"
[ -f "$module" ] || die "the build did not produce $module"
[ -s "$bundle/Contents/Resources/moduleinfo.json" ] || die "the build did not write $bundle/Contents/Resources/moduleinfo.json"
"$WINDOWS_DIR/check-module.sh" "$bundle" "$tree/debug" >&2

if [ $validator -eq 1 ]; then
    flock 8
    windows_validator "$toolchain" >/dev/null
    flock -u 8
fi
log "built in $(( $(date +%s) - started )) s"
echo "$bundle"
