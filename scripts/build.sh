#!/usr/bin/env bash
# Builds TANU.vst3 (Release) on a fresh Debian 12 machine and installs it into ~/.vst3.
# Usage: scripts/build.sh
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/lib/common.sh"
help_requested "$@"

ensure_packages "${BUILD_PACKAGES[@]}" "${HOST_PACKAGES[@]}"
setup_ccache

configure_and_build "$RELEASE_TREE" Release TANU_VST3 tanu-host TANU_Standalone -- -DTANU_BUILD_TESTS=OFF

bundle=$(tree_bundle "$RELEASE_TREE")
[ -d "$bundle" ] || die "the build did not produce $bundle"

dest="$HOME/.vst3"
mkdir -p "$dest"
rm -rf "$dest/TANU.vst3"
cp -R "$bundle" "$dest/"
host=$(tree_host "$RELEASE_TREE")
[ -x "$host" ] || die "the build did not produce $host"
log "command-line host (try TANU without a DAW): $host"
program=$(tree_program "$RELEASE_TREE")
[ -x "$program" ] || die "the build did not produce $program"
log "the program (TANU on a JACK or ALSA signal): $program"
log "installed"
echo "$dest/TANU.vst3"
