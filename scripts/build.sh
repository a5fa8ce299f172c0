#!/usr/bin/env bash
# Builds TANU.vst3 (Release) on a fresh Debian 12 machine and installs it into ~/.vst3.
set -euo pipefail
REPO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$REPO_ROOT/scripts/lib/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${HOST_PACKAGES[@]}"
setup_ccache

build_dir="$REPO_ROOT/build/release"
configure_and_build "$build_dir" Release TANU_VST3 tanu-host -- -DTANU_BUILD_TESTS=OFF

bundle="$build_dir/TANU_artefacts/Release/VST3/TANU.vst3"
[ -d "$bundle" ] || die "the build did not produce $bundle"

dest="$HOME/.vst3"
mkdir -p "$dest"
rm -rf "$dest/TANU.vst3"
cp -R "$bundle" "$dest/"
host="$build_dir/tools/host/tanu-host_artefacts/Release/tanu-host"
[ -x "$host" ] || die "the build did not produce $host"
log "command-line host (try TANU without a DAW): $host"
log "installed"
echo "$dest/TANU.vst3"
