#!/usr/bin/env bash
# Ardour's GUI, on the display scripts/lib/with-xvfb.sh gives: opens the session, shows the mixer,
# opens TANU's window by double-clicking its entry in the track's strip, drags the low shelf knob
# upwards by 100 pixels (of the 250 that cover its range), saves the session and quits. HOME must
# hold a configuration that lets Ardour start unattended (scripts/ardour-check.sh sets one up).
# Screenshots of each stage go to SHOT_DIR; a failure names the last one.
#
#   scripts/lib/with-xvfb.sh tests/daw/ardour-drag-knob.sh SESSION_FILE SHOT_DIR
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/../../scripts/lib/common.sh"

session_file=$(realpath "$1")
shots=$2
# shellcheck source=tests/daw/gui.sh
. "$(dirname "$0")/gui.sh"
snapshot=$(basename "$session_file" .ardour)
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$shots"
# no splash screen, no look-up of announcements
ardour -n -a "$session_file" > "$shots/host.log" 2>&1 &
host=$!
trap 'kill "$host" 2>/dev/null || true' EXIT

main_window() { windows_titled "^$snapshot - Ardour\$" > "$shots/main.id"; }
wait_for 90 "session window" main_window
main=$(head -n 1 "$shots/main.id")
screenshot session
log "Ardour's GUI opened the session"

# The mixer (Alt+M, Ardour's own binding) shows the track's strip; the window takes keys while the
# pointer is over it, as there is no window manager to give it the focus. The key is pressed once,
# after the window has had time to settle: a second press would go back to the editor.
sleep 2
xdo mousemove --window "$main" 600 400
xdo key alt+m
find_entry() { screenshot mixer && convert "$shot" ppm:- | "$here/find-plugin-entry.py" > "$shots/entry.xy"; }
wait_for 30 "plug-in entry in the mixer strip" find_entry
read -r entry_x entry_y < "$shots/entry.xy"
xdo mousemove "$entry_x" "$entry_y" click --repeat 2 --delay 80 1

plugin_window() { windows_titled '^TANU: TANU' > "$shots/plugin.id"; }
wait_for 30 "TANU window after a double-click on its entry at $entry_x,$entry_y" plugin_window
plugin=$(head -n 1 "$shots/plugin.id")
# The editor is the one large child of Ardour's plug-in window (a toolbar sits above it).
editor_inside() { editor_geometry "$plugin" > "$shots/editor.geometry"; }
wait_for 30 "TANU editor inside its window" editor_inside
read -r width height left top < "$shots/editor.geometry"
sleep 1 # the editor's first paint
screenshot editor
log "TANU's editor is open: ${width}x$height at $left,$top"

drag_knob 0 "$width" "$height" "$left" "$top"
screenshot dragged

# Save (Ctrl+S) with the pointer on the main window, and wait for the session file to change.
before=$(cksum < "$session_file")
xdo mousemove --window "$main" 1000 600
xdo key ctrl+s
saved() { [ "$(cksum < "$session_file")" != "$before" ]; }
wait_for 30 "session saved after Ctrl+S" saved
xdo key ctrl+q
deadline=$((SECONDS + 30))
while kill -0 "$host" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "Ardour still running 30 s after Ctrl+Q"
    sleep 0.5
done
wait "$host" || true
log "saved the session and quit Ardour"
