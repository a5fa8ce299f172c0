#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb server on a free display; the server is stopped
# again however the command ends. Every test and script that needs a screen goes through it:
#   scripts/lib/with-xvfb.sh <command> [arguments...]
# The command finds the server's process ID in TANU_XVFB_PID, to stop the server itself while it
# runs (a host must outlive a display that goes away). TANU_XVFB_SCREEN sets the screen's size and
# depth (default 1280x1024x24).
set -euo pipefail

command -v Xvfb >/dev/null || { echo "with-xvfb: Xvfb is not installed (Debian package xvfb)" >&2; exit 1; }

work=$(mktemp -d)
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks the display itself and writes its number to the pipe once it accepts clients.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 "${TANU_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
server=$!

if ! read -r -t 30 display <"$work/display" || [ -z "$display" ]; then
    echo "with-xvfb: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi

DISPLAY=":$display" TANU_XVFB_PID="$server" "$@"
