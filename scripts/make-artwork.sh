#!/usr/bin/env bash
# Renders the window artwork into Resources/ (background.png, knob1.png .. knob4.png), and composes
# tanu's desktop icon (packaging/tanu.png) from them.
# Not part of the build: run it after changing scripts/artwork/render_artwork.py, look at the
# pictures, and commit them together with the change.
# Usage: scripts/make-artwork.sh
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/lib/common.sh"
help_requested "$@"

# Debian's own Python with its numpy, scipy and Pillow; the fonts are Debian's DejaVu set.
ensure_packages python3 python3-numpy python3-scipy python3-pil fonts-dejavu-core

/usr/bin/python3 "$REPO_ROOT/scripts/artwork/render_artwork.py" "$REPO_ROOT/Resources"
/usr/bin/python3 "$REPO_ROOT/scripts/artwork/make_icon.py" "$REPO_ROOT/Resources" "$REPO_ROOT/packaging/tanu.png"
log "wrote the artwork into $REPO_ROOT/Resources and the icon into $REPO_ROOT/packaging/tanu.png"
