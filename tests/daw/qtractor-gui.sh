#!/usr/bin/env bash
# Qtractor's GUI, on the display scripts/lib/with-xvfb.sh gives, with a JACK server running (the
# caller's): opens the session, whose first track holds TANU, and with "scan" first opens the
# plug-in list by a right-click below TANU in the track's plug-in list, which scans for plug-ins
# and writes the LV2 scan cache, and closes it once the cache is written. Then it opens TANU's
# window by double-clicking its entry, drags knob BAND (0 = the low shelf) upwards by 100 pixels,
# saves the session and quits. Screenshots of each stage go to SHOT_DIR; a failure names the last.
#
#   qtractor-gui.sh SESSION_FILE BAND SHOT_DIR [scan]
#
# Prints "engine started" or "engine not started": Qtractor's engine needs the ALSA sequencer
# (/dev/snd/seq) besides JACK, and without it Qtractor runs with its engine stopped, so no plug-in
# processes a block. There is no window manager: keys go to a window by its ID (xdotool key
# --window), clicks to places inside a window, taken from Qtractor 0.9.31's layout.
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/../../scripts/lib/common.sh"

session_file=$(realpath "$1")
band=$2
shots=$3
scan=${4:-}
# shellcheck source=tests/daw/gui.sh
. "$(dirname "$0")/gui.sh"
mkdir -p "$shots"

# Places in the main window, from its upper left corner: the first track's plug-in list, its first
# entry and the empty part below it. (Keys sent to the main window do not reach its shortcuts,
# which take keys only in the active window: the session is saved on SIGUSR1 and Qtractor quits on
# SIGTERM, as it does for a session manager.)
first_plugin_entry="170 179"
below_first_plugin="180 205"

click_in() { # <window id> <x> <y> [clicks] [button]
    local left top
    read -r left top < <(xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }')
    xdo mousemove $((left + $2)) $((top + $3)) click --repeat "${4:-1}" --delay 80 "${5:-1}"
}
one_window() { windows_titled "$1" > "$shots/window.id" && head -n 1 "$shots/window.id"; }

qtractor "$session_file" > "$shots/host.log" 2>&1 &
host=$!
trap 'kill "$host" 2>/dev/null || true' EXIT

main_window() { windows_titled ' — Qtractor$' | while read -r id; do
    xdo getwindowname "$id" | grep -qE '^(Error|Warning) ' || echo "$id"; done | head -n 1 | grep . > "$shots/main.id"; }
wait_for 60 "main window" main_window
main=$(cat "$shots/main.id")
# The engine's error, if it comes, comes within seconds of the window; it is answered with Return.
engine="engine started"
deadline=$((SECONDS + 10))
while [ $SECONDS -lt $deadline ]; do
    if error=$(one_window '^Error — Qtractor$'); then
        screenshot engine-error
        engine="engine not started"
        xdo key --window "$error" Return || true # the dialog may be gone before xdotool lets go of it
        break
    fi
    sleep 0.5
done
echo "$engine"
sleep 2
screenshot opened
log "Qtractor is open ($engine)"

quit() {
    kill -TERM "$host"
    local deadline=$((SECONDS + 30))
    while kill -0 "$host" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || fail "Qtractor still running 30 s after SIGTERM"
        sleep 0.5
    done
    wait "$host" || true
}

plugins_dialog() { one_window '^Plugins — Qtractor$' > "$shots/plugins.id"; }
cache="$HOME/.cache/Qtractor/qtractor_lv2_scan.cache"
scanned() { [ -s "$cache" ]; }

if [ "$scan" = scan ]; then
    # shellcheck disable=SC2086 # the place is two numbers
    click_in "$main" $below_first_plugin 1 3
    wait_for 30 "plug-in list after a right-click below the track's first plug-in" plugins_dialog
    wait_for 60 "LV2 scan cache at $cache" scanned
    sleep 1
    screenshot plugin-list
    xdo key --window "$(cat "$shots/plugins.id")" Escape || true # gone before xdotool lets go of it
    sleep 1
    log "Qtractor scanned its plug-ins"
fi

# shellcheck disable=SC2086 # the place is two numbers
click_in "$main" $first_plugin_entry 2
plugin_window() { one_window '^TANU - ' > "$shots/plugin.id"; }
wait_for 30 "TANU window after a double-click on the track's first plug-in" plugin_window
plugin=$(cat "$shots/plugin.id")
editor_inside() { editor_geometry "$plugin" > "$shots/editor.geometry"; }
wait_for 30 "TANU editor inside its window" editor_inside
read -r width height left top < "$shots/editor.geometry"
sleep 1 # the editor's first paint
screenshot editor
log "TANU's editor is open in Qtractor: ${width}x$height at $left,$top"

drag_knob "$band" "$width" "$height" "$left" "$top"
screenshot dragged

before=$(cksum < "$session_file")
kill -USR1 "$host"
saved() { [ "$(cksum < "$session_file")" != "$before" ]; }
wait_for 30 "session saved after SIGUSR1" saved
quit
log "saved the session and quit Qtractor"
