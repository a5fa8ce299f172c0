# What the GUI steps of the DAW checks share (tests/daw/*-drag-knob.sh, tests/daw/qtractor-gui.sh):
# screenshots, waiting, finding windows by title, and a drag on one of TANU's knobs. Sourced, not
# run: the caller sets shots (the screenshot folder) first, and host (the DAW's process ID) once the
# DAW runs.
# shellcheck shell=bash

shots=${shots:?the folder for screenshots}
host=""

# TANU's editor: four knobs in a row, vertically centred, with equal gaps around them; a drag of
# drag_pixels of the 250 that cover a knob's range
knob_size=120
knob_count=4
drag_pixels=100
drag_steps=10

shot=""
shot_number=0
screenshot() { # <stage>
    shot_number=$((shot_number + 1))
    shot="$shots/$(printf '%02d' $shot_number)-$1.png"
    timeout 20 import -window root "$shot" || true
}
fail() { screenshot failed; die "$* (last screenshot: $shot; the DAW's output: $shots/host.log)"; }
xdo() { timeout 10 xdotool "$@"; }

# Waits up to <seconds> for <command...> to succeed; fails with <what> otherwise, or when the DAW
# has ended.
wait_for() { # <seconds> <what> <command...>
    local seconds=$1 what=$2 deadline
    shift 2
    deadline=$((SECONDS + seconds))
    until "$@"; do
        kill -0 "$host" 2>/dev/null || fail "the DAW ended before $what"
        [ $SECONDS -lt $deadline ] || fail "no $what after $seconds s"
        sleep 0.5
    done
}

# Prints the IDs of the windows whose title matches the extended regular expression <title>, one a
# line; fails if there is none. (xdotool's own search by name does not match titles that hold
# characters outside Latin-1, as some DAWs' do.)
windows_titled() { # <title>
    local id found=1
    for id in $(xdo search --name . 2>/dev/null); do
        if xdo getwindowname "$id" 2>/dev/null | grep -qE -- "$1"; then echo "$id"; found=0; fi
    done
    return $found
}

# Prints "<width> <height> <left> <top>" of the editor inside the plug-in window <id>: its one large
# child (the DAW's window may hold a toolbar besides). Fails while there is none.
editor_geometry() { # <window id>
    xwininfo -id "$1" -children | awk '$1 ~ /^0x/ && split($(NF-1), g, /[x+]/) == 4 && g[2] > 100 {
        a = $NF; sub(/^\+/, "", a); split(a, p, /\+/); print g[1], g[2], p[1], p[2]; found = 1; exit }
        END { exit !found }'
}

# Drags knob <band> (0 = the low shelf) of the editor at <width> <height> <left> <top> upwards.
drag_knob() { # <band> <width> <height> <left> <top>
    local band=$1 width=$2 height=$3 left=$4 top=$5 gap x y i
    gap=$(((width - knob_count * knob_size) / (knob_count + 1)))
    x=$((left + gap + knob_size / 2 + band * (gap + knob_size)))
    y=$((top + height / 2))
    xdo mousemove "$x" "$y"
    xdo mousedown 1
    for ((i = 1; i <= drag_steps; i++)); do
        sleep 0.05
        xdo mousemove "$x" $((y - drag_pixels * i / drag_steps))
    done
    xdo mouseup 1
    sleep 0.5
    log "dragged knob $band at $x,$y up by $drag_pixels pixels"
}
