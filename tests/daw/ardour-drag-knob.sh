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
snapshot=$(basename "$session_file" .ardour)
here=$(cd "$(dirname "$0")" && pwd)

# TANU's editor: four knobs in a row, vertically centred, with equal gaps around them
knob_size=120
knob_count=4
drag_pixels=100
drag_steps=10

shot=""
n=0
screenshot() { # <stage>
    n=$((n + 1))
    shot="$shots/$(printf '%02d' $n)-$1.png"
    timeout 20 import -window root "$shot" || true
}
fail() { screenshot failed; die "$* (last screenshot: $shot; Ardour's output: $shots/ardour.log)"; }
xdo() { timeout 10 xdotool "$@"; }

# Waits up to <seconds> for <command...> to succeed; fails with <what> otherwise.
wait_for() { # <seconds> <what> <command...>
    local seconds=$1 what=$2 deadline
    shift 2
    deadline=$((SECONDS + seconds))
    until "$@"; do
        kill -0 "$ardour" 2>/dev/null || fail "Ardour ended before $what"
        [ $SECONDS -lt $deadline ] || fail "no $what after $seconds s"
        sleep 0.5
    done
}

mkdir -p "$shots"
# no splash screen, no look-up of announcements
ardour -n -a "$session_file" > "$shots/ardour.log" 2>&1 &
ardour=$!
trap 'kill "$ardour" 2>/dev/null || true' EXIT

main_window() { xdo search --name "^$snapshot - Ardour\$" > "$shots/main.id" 2>/dev/null; }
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

plugin_window() { xdo search --name '^TANU: TANU' > "$shots/plugin.id" 2>/dev/null; }
wait_for 30 "TANU window after a double-click on its entry at $entry_x,$entry_y" plugin_window
plugin=$(head -n 1 "$shots/plugin.id")
# The editor is the one large child of Ardour's plug-in window (a toolbar sits above it): its size,
# and where it is on the screen.
editor_geometry() {
    xwininfo -id "$plugin" -children | awk '$1 ~ /^0x/ && split($(NF-1), g, /[x+]/) == 4 && g[2] > 100 {
        a = $NF; sub(/^\+/, "", a); split(a, p, /\+/); print g[1], g[2], p[1], p[2]; exit }' > "$shots/editor.geometry"
    [ -s "$shots/editor.geometry" ]
}
wait_for 30 "TANU editor inside its window" editor_geometry
read -r width height left top < "$shots/editor.geometry"
sleep 1 # the editor's first paint
screenshot editor
log "TANU's editor is open: ${width}x$height at $left,$top"

gap=$(((width - knob_count * knob_size) / (knob_count + 1)))
x=$((left + gap + knob_size / 2))
y=$((top + height / 2))
xdo mousemove "$x" "$y"
xdo mousedown 1
for ((i = 1; i <= drag_steps; i++)); do
    sleep 0.05
    xdo mousemove "$x" $((y - drag_pixels * i / drag_steps))
done
xdo mouseup 1
sleep 0.5
screenshot dragged
log "dragged the low shelf knob at $x,$y up by $drag_pixels pixels"

# Save (Ctrl+S) with the pointer on the main window, and wait for the session file to change.
before=$(cksum < "$session_file")
xdo mousemove --window "$main" 1000 600
xdo key ctrl+s
saved() { [ "$(cksum < "$session_file")" != "$before" ]; }
wait_for 30 "session saved after Ctrl+S" saved
xdo key ctrl+q
deadline=$((SECONDS + 30))
while kill -0 "$ardour" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "Ardour still running 30 s after Ctrl+Q"
    sleep 0.5
done
wait "$ardour" || true
log "saved the session and quit Ardour"
