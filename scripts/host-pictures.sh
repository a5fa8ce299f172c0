#!/usr/bin/env bash
# Redraws the pictures in docs/ with tanu-host: the measured response of the four bands at +9 dB and
# a snapshot of the editor (taken on a private Xvfb server). Run ./scripts/build.sh first.
# Usage: scripts/host-pictures.sh
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/lib/common.sh"
help_requested "$@"

ensure_packages "${HOST_PACKAGES[@]}" "${HOST_TEST_PACKAGES[@]}"

host=$(tree_host "$RELEASE_TREE")
[ -x "$host" ] || die "no $host; run ./scripts/build.sh first"

docs="$REPO_ROOT/docs"
mkdir -p "$docs"

"$host" response --rate 48000 --png "$docs/response-plus-9-dB.png" \
    --title "TANU: measured response at 48 kHz, bands at +9 dB" \
    --curve "Low shelf +9 dB:Low Shelf Gain=9" \
    --curve "500 Hz bell +9 dB:Bell 500 Gain=9" \
    --curve "3500 Hz bell +9 dB:Bell 3500 Gain=9" \
    --curve "High shelf +9 dB:High Shelf Gain=9" \
    --curve "All four +9 dB:Low Shelf Gain=9,Bell 500 Gain=9,Bell 3500 Gain=9,High Shelf Gain=9"

"$REPO_ROOT/scripts/lib/with-xvfb.sh" "$host" snapshot "$docs/editor-snapshot.png" \
    --set "Low Shelf Gain=4.5" --set "Bell 500 Gain=-3" --set "Bell 3500 Gain=6" --set "High Shelf Gain=9"

log "wrote $docs/response-plus-9-dB.png and $docs/editor-snapshot.png"
