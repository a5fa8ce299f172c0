#!/usr/bin/env bash
# Builds TANU.vst3 and TANU.lv2 (Release) on a fresh Debian 12 machine and installs TANU.vst3 into
# ~/.vst3 (TANU.lv2 stays in the tree, for the LV2 checks).
# Usage: scripts/build.sh
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/lib/common.sh"
help_requested "$@"

ensure_packages "${BUILD_PACKAGES[@]}" "${HOST_PACKAGES[@]}"
setup_ccache

configure_and_build "$RELEASE_TREE" Release TANU_VST3 TANU_LV2 tanu-host TANU_Standalone -- -DTANU_BUILD_TESTS=OFF

bundle=$(tree_bundle "$RELEASE_TREE")
[ -d "$bundle" ] || die "the build did not produce $bundle"
lv2_bundle=$(tree_lv2_bundle "$RELEASE_TREE")
[ -f "$lv2_bundle/TANU.so" ] || die "the build did not produce $lv2_bundle/TANU.so"

dest="$HOME/.vst3"
mkdir -p "$dest"
rm -rf "$dest/TANU.vst3"
cp -R "$bundle" "$dest/"
host=$(tree_host "$RELEASE_TREE")
[ -x "$host" ] || die "the build did not produce $host"
log "command-line host (try TANU without a DAW): $host"
log "LV2 bundle (not installed): $lv2_bundle"
program=$(tree_program "$RELEASE_TREE")
[ -x "$program" ] || die "the build did not produce $program"
log "the program (TANU on a JACK or ALSA signal): $program"
log "installed"
echo "$dest/TANU.vst3"
