#!/usr/bin/env bash
# TANU.lv2's own X11 window in jalv.gtk3, under a private JACK server (dummy driver), on the display
# scripts/lib/with-xvfb.sh gives it:
#   scripts/lib/with-xvfb.sh tests/lv2/jalv-gtk.sh <TANU.lv2>
# The plug-in's window must open inside jalv's and draw (its picture holds the artwork's colours,
# not one fill; TANU_LV2_UI_PNG=<file> keeps that picture); a mouse drag on the HighMid knob must
# move the host's port (jalv's saved state holds the new value, and the plug-in's own state chunk
# the same) and the sound (the tone moves by that value within 0.05 dB); jalv must quit cleanly
# through its menu with the window open. A fresh console jalv then loads that saved state (-l):
# its controls and the sound must show the dragged gain again; and jalv.gtk3 opened with it must
# show the window as it was after the drag (no pixel more than 1 % apart).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lv2/lib.sh
. "$here/lib.sh"

lv2_begin "${1:?usage: jalv-gtk.sh <TANU.lv2>}"
for tool in jalv.gtk3 jalv xdotool xwininfo import convert; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run through scripts/lib/with-xvfb.sh"
jack_begin
tone_begin

# GTK without a session: settings in memory, no accessibility bus, a private home.
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 HOME="$work/home"
mkdir -p "$HOME"

# Waits up to 20 s for a top-level window of that exact name and prints its ID.
wait_for_window() {
    local i id
    for ((i = 0; i < 200; i++)); do
        id=$(xdotool search --name "^$1\$" 2>/dev/null | head -n 1) || true
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        sleep 0.1
    done
    fail "no window named \"$1\""
}
wait_until_viewable() {
    local i
    for ((i = 0; i < 100; i++)); do
        xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable' && return 0
        sleep 0.1
    done
    fail "window $1 is not shown"
}
# Waits up to 10 s for a process to end and gives its exit status.
wait_for_exit() {
    local i status=0
    for ((i = 0; i < 100; i++)); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$1" 2>/dev/null && return 124
    wait "$1" || status=$?
    return "$status"
}

# The plug-in's window inside jalv's top-level window $top, in plugin_window, and where it is
# (x, y, width, height). It is the one another X client made: the plug-in's own connection, whose
# resource IDs share another base (the bits above the 21 of the server's resource mask).
find_plugin_window() {
    local i id info
    plugin_window=""
    for ((i = 0; i < 100; i++)); do
        while read -r id; do
            if (((id >> 21) != (top >> 21))); then plugin_window=$id; break; fi
        done < <(xwininfo -tree -id "$top" | awk '$1 ~ /^0x/ { print $1 }')
        [ -n "$plugin_window" ] && break
        sleep 0.1
    done
    [ -n "$plugin_window" ] || { xwininfo -tree -id "$top" >&2; fail "no window of the plug-in's inside jalv's"; }
    wait_until_viewable "$plugin_window"
    info=$(xwininfo -id "$plugin_window")
    read -r x y width height < <(awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print x, y, w, h }' <<<"$info")
}
# How many pixels of two pictures differ by more than 1 % in a colour: the dragged knob and the same
# gain restored were seen to differ in two smoothed pixels by one step of 255.
pixels_apart() { compare -fuzz 1% -metric AE "$1" "$2" null: 2>&1 || true; }

client=tanu-ui
# jalv's save dialog starts in its working directory.
cd "$work"
jalv.gtk3 --jack-name "$client" --exact-jack-name "$plugin_uri" >"$work/jalv.out" 2>&1 &
jalv_pid=$!
started+=("$jalv_pid")
top=$(wait_for_window TANU)

find_plugin_window
note "the plug-in's window: $(printf '0x%x' "$plugin_window"), ${width}x$height at $x,$y"

sleep 1 # its first paint
import -window "$plugin_window" "$work/window.png"
if [ -n "${TANU_LV2_UI_PNG:-}" ]; then cp "$work/window.png" "$TANU_LV2_UI_PNG"; fi
colours=$(convert "$work/window.png" -format %k info:)
note "the window's picture: $colours colours"
[ "$colours" -ge 1000 ] || fail "the plug-in's window shows $colours colours: it did not draw"

# The four knobs sit in equal gaps across the window, vertically centred: the third (HighMid)'s
# centre is 61.5 % across. Dragged 50 pixels up, it turns up by a few dB.
knob_x=$((x + width * 615 / 1000))
knob_y=$((y + height / 2))
xdotool mousemove "$knob_x" "$knob_y" mousedown 1
for step in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove "$knob_x" $((knob_y - 5 * step))
    sleep 0.05
done
xdotool mouseup 1
sleep 1 # the value's bubble gone
import -window "$plugin_window" "$work/dragged.png"

# Save through jalv's menu (Ctrl+S): its dialog takes a folder's name, and Return. The first Return
# may only take the completion the name's entry offers, so it is pressed until the state is there.
xdotool windowfocus "$top"
xdotool key ctrl+s
dialog=$(wait_for_window "Save State")
wait_until_viewable "$dialog"
xdotool windowfocus "$dialog"
sleep 0.3
xdotool type --delay 10 saved
for ((i = 0; i < 30; i++)); do
    if ((i % 10 == 0)); then xdotool key Return; fi
    [ -s "$work/saved/state.ttl" ] && break
    sleep 0.1
done
[ -s "$work/saved/state.ttl" ] || fail "jalv saved no state"

# The port values jalv saved, and the gain in the plug-in's state chunk.
port_value() {
    awk -v sym="$1" '$0 ~ "lv2:symbol \"" sym "\"" { getline; sub(/.*pset:value /, ""); sub(/[ ;]*$/, ""); print; exit }' \
        "$work/saved/state.ttl"
}
dragged=$(port_value bell3500Gain)
chunk_gain=$(awk '/<urn:pellruna:tanu:state>/ { on = 1; sub(/.*"""/, "") } on { s = s $0 } /"""\^\^xsd:base64Binary/ { on = 0 }
    END { sub(/""".*/, "", s); print s }' "$work/saved/state.ttl" | base64 -d | tr -d '\0' |
    LC_ALL=C sed -n 's/.*id="bell3500Gain" value="\([^"]*\)".*/\1/p')
note "after the drag: jalv's port bell3500Gain $dragged, the plug-in's state $chunk_gain"
awk -v v="$dragged" 'BEGIN { exit !(v + 0 >= 1 && v + 0 <= 9) }' ||
    fail "the drag did not move the host's port (bell3500Gain $dragged)"
awk -v a="$dragged" -v b="$chunk_gain" 'BEGIN { d = a - b; exit !(b != "" && d < 0.001 && d > -0.001) }' ||
    fail "the host's port ($dragged) and the plug-in's state ($chunk_gain) disagree"
for other in lowShelfGain bell500Gain highShelfGain; do
    [ "$(port_value "$other")" = 0.0 ] || fail "the drag moved $other too ($(port_value "$other"))"
done
expect_db "jalv.gtk3, HighMid dragged to $dragged" "$(gain_through "$client")" "$dragged" 0.05

# Quit through the menu (Ctrl+Q) with the plug-in's window open.
xdotool windowfocus "$top"
xdotool key ctrl+q
status=0
wait_for_exit "$jalv_pid" || status=$?
[ "$status" -eq 0 ] || { cat "$work/jalv.out" >&2; fail "jalv.gtk3 ended with status $status on Quit"; }
note "jalv.gtk3 quit cleanly"

# A fresh console jalv with that state.
mkfifo "$work/commands"
jalv -n tanu-again -x -l "$work/saved" <"$work/commands" >"$work/again.out" 2>&1 &
again_pid=$!
started+=("$again_pid")
exec 3>"$work/commands"
expect_db "console jalv after loading the state" "$(gain_through tanu-again)" "$dragged" 0.05
printf 'controls\n' >&3
exec 3>&-
status=0
wait_for_exit "$again_pid" || status=$?
[ "$status" -eq 0 ] || { cat "$work/again.out" >&2; fail "console jalv ended with status $status"; }
listed=$(grep -o 'bell3500Gain = [-0-9.]*' "$work/again.out" | tail -n 1)
note "its controls: $listed"
awk -v l="${listed#bell3500Gain = }" -v want="$dragged" 'BEGIN { d = l - want; exit !(l != "" && d < 0.0001 && d > -0.0001) }' ||
    fail "console jalv lists \"$listed\" after loading a state of bell3500Gain $dragged"

# jalv.gtk3 opened again with that state: the window must show the knobs as they were after the drag.
jalv.gtk3 --jack-name tanu-reopened --exact-jack-name --load "$work/saved" >"$work/reopened.out" 2>&1 &
reopened_pid=$!
started+=("$reopened_pid")
top=$(wait_for_window TANU)
find_plugin_window
sleep 1 # its first paint
import -window "$plugin_window" "$work/reopened.png"
moved=$(pixels_apart "$work/window.png" "$work/dragged.png")
apart=$(pixels_apart "$work/dragged.png" "$work/reopened.png")
note "the window after the drag: $moved pixels changed; reopened with the state: $apart pixels from it"
[ "$moved" -gt 100 ] || fail "the knob did not turn on screen ($moved pixels changed)"
[ "$apart" -eq 0 ] || fail "reopened with the saved state, the window differs from the dragged one in $apart pixels"
xdotool windowfocus "$top"
xdotool key ctrl+q
status=0
wait_for_exit "$reopened_pid" || status=$?
[ "$status" -eq 0 ] || { cat "$work/reopened.out" >&2; fail "jalv.gtk3 ended with status $status on Quit"; }
