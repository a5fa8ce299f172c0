#!/usr/bin/env bash
# TANU.lv2 in Qtractor and Audacity, Debian 12's other LV2 hosts (scripts/ardour-check.sh covers
# Ardour), each with a home of its own and on a private X server. Outside CI; run it after a change
# to what TANU.lv2 describes, loads or saves.
#
# Qtractor, with JACK's dummy driver: a session whose track holds TANU with four gains set opens;
# Qtractor's plug-in list scans TANU.lv2 and lists it; TANU's window opens, a knob is dragged and
# the session saved; it is opened again, another knob dragged and saved. Each saved session must
# hold the gains as set or dragged, in Qtractor's controls and in TANU's own saved state. Qtractor's
# engine needs the ALSA sequencer too: without /dev/snd/seq it runs stopped, no block is processed,
# and the state can hold only what the window and a restore set, which the check then says.
#
# Audacity: its scan must list TANU as valid, and through its scripting pipe (mod-script-pipe,
# enabled in the private profile) TANU, set to the four gains, is applied to generated tones, whose
# change of level must be what tanu-host's render of the VST3 makes of them.
#
# Usage: scripts/lv2-daw-check.sh [--qtractor | --audacity] [TANU.lv2]
#        (default: both hosts, and the bundle scripts/build.sh makes)
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/lib/common.sh"
# shellcheck source=tests/daw/tones.sh
. "$REPO_ROOT/tests/daw/tones.sh"
help_requested "$@"

hosts="qtractor audacity"
case ${1:-} in
    --qtractor) hosts=qtractor; shift ;;
    --audacity) hosts=audacity; shift ;;
esac
bundle=$(realpath "${1:-$(tree_lv2_bundle "$RELEASE_TREE")}")
[ -f "$bundle/TANU.so" ] || die "no TANU.lv2 at $bundle (run scripts/build.sh first)"
host_program=$(tree_host "$RELEASE_TREE")
[ -x "$host_program" ] || die "no tanu-host at $host_program (run scripts/build.sh first): the renders are compared with its"
ensure_packages qtractor jackd2 audacity python3 xvfb xdotool x11-utils imagemagick sox
use_no_display

# The gains set, in dB, in band order; the tones Audacity renders and their level, and how far its
# change of each may be from tanu-host's; how far a saved gain may be from the one set (TANU keeps
# gains to 0.01 dB).
gains_db="-4.5 -1.8 9 7.2"
tones="100 3500"
tone_db=-20
max_render_difference_db=0.01
gain_tolerance_db=0.006

work=$(mktemp -d)
jack=""
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
    if [ -n "$jack" ]; then kill "$jack" 2>/dev/null || true; wait "$jack" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
gain() { awk -v g="$1" -v i="$2" 'BEGIN { split(g, x, " "); print x[i + 1] }'; } # <gains> <band>
near() { awk -v a="$1" -v b="$2" -v t="$gain_tolerance_db" 'BEGIN { d = a - b; exit !(a != "-" && b != "-" && d >= -t && d <= t) }'; }
# Each of the four gains of <a> and <b> within the tolerance, but for band <except> (-1: none).
near_all() { # <a> <b> [except]
    local band
    for band in 0 1 2 3; do
        [ "$band" = "${3:--1}" ] || near "$(gain "$1" $band)" "$(gain "$2" $band)" || return 1
    done
}

check_qtractor() {
    local home="$work/qtractor-home" dir="$work/qtractor" status=0 engine cache first second
    export HOME="$home"
    mkdir -p "$home/.lv2" "$home/.config/rncbc.org" "$dir"
    ln -s "$bundle" "$home/.lv2/TANU.lv2"
    # the plug-in list opens on LV2 plug-ins; no auto-save copies beside the session
    printf '[Default]\nPluginType=5\n[AutoSave]\nEnabled=false\n' > "$home/.config/rncbc.org/Qtractor.conf"

    export JACK_DEFAULT_SERVER="tanu-check-$$" JACK_NO_AUDIO_RESERVATION=1
    jackd --no-realtime -d dummy -r 48000 -p 512 > "$work/jackd.log" 2>&1 &
    jack=$!
    timeout 20 jack_wait -w > /dev/null || { cat "$work/jackd.log" >&2; log "FAIL: JACK's dummy server did not start"; return 1; }

    read -r low bell500 bell3500 high <<<"$gains_db"
    sed -e "s|@DIRECTORY@|$dir|" -e "s|@LOW_SHELF@|$low|" -e "s|@BELL_500@|$bell500|" -e "s|@BELL_3500@|$bell3500|" \
        -e "s|@HIGH_SHELF@|$high|" "$REPO_ROOT/tests/daw/qtractor-session.qtr" > "$dir/tanu.qtr"

    # First opening: the scan, the window, the Bell 500 knob.
    engine=$("$REPO_ROOT/scripts/lib/with-xvfb.sh" "$REPO_ROOT/tests/daw/qtractor-gui.sh" "$dir/tanu.qtr" 1 "$work/shots-1" scan) \
        || { keep_shots 1; return 1; }
    log "Qtractor: $engine"
    cache=$(grep -F '|urn:pellruna:tanu|' "$home/.cache/Qtractor/qtractor_lv2_scan.cache" || true)
    if [ -n "$cache" ]; then log "Qtractor's LV2 scan lists TANU: $cache"; else log "FAIL: Qtractor's LV2 scan does not list TANU"; status=1; fi
    case $cache in LV2\|TANU\|2:2\|0:0\|5:0\|GUI*) ;; *) log "FAIL: TANU should be listed with 2 audio inputs and outputs, 5 controls and a GUI"; status=1 ;; esac
    first=$("$REPO_ROOT/tests/daw/qtractor-read.py" "$dir/tanu.qtr")
    check_saved "opened and the Bell 500 knob dragged" "$first" "$gains_db" 1 "$engine" || status=1

    # Second opening: TANU restores its saved state; the low shelf knob.
    "$REPO_ROOT/scripts/lib/with-xvfb.sh" "$REPO_ROOT/tests/daw/qtractor-gui.sh" "$dir/tanu.qtr" 0 "$work/shots-2" > /dev/null \
        || { keep_shots 2; return 1; }
    second=$("$REPO_ROOT/tests/daw/qtractor-read.py" "$dir/tanu.qtr")
    check_saved "reopened and the low shelf knob dragged" "$second" "$(controls_of "$first")" 0 "$engine" "$(state_of "$first")" || status=1

    kill "$jack" 2>/dev/null || true
    wait "$jack" 2>/dev/null || true
    jack=""
    [ $status -eq 0 ] && log "Qtractor: TANU.lv2 is scanned and listed, its window opens and its knobs work, and its gains come back in a reopened session"
    return $status
}
keep_shots() { cp -a "$work/shots-$1" "${TMPDIR:-/tmp}/tanu-qtractor-shots-$1.$$"; log "FAIL: Qtractor's GUI step $1 did not finish (screenshots in ${TMPDIR:-/tmp}/tanu-qtractor-shots-$1.$$)"; }
controls_of() { awk '$1 == "controls" { print $2, $3, $4, $5 }' <<<"$1"; }
state_of() { awk '$1 == "state" { print $2, $3, $4, $5 }' <<<"$1"; }

# A saved session after a knob drag: Qtractor's controls hold the gains they opened with but for
# the dragged one, which rose; TANU's state holds the dragged gain as the control does, and the
# others as they were in TANU before (the state restored, or with the engine running, the
# controls, which TANU takes over at its first block).
check_saved() { # <what> <qtractor-read output> <controls before> <dragged band> <engine> [state before]
    local what=$1 controls state before=$3 band=$4 engine=$5 state_before=${6:-} ok=0
    controls=$(controls_of "$2") state=$(state_of "$2")
    log "Qtractor, $what: controls $controls; TANU's state $state"
    if ! near_all "$controls" "$before" "$band" \
        || ! awk -v a="$(gain "$controls" "$band")" -v b="$(gain "$before" "$band")" 'BEGIN { exit !(a > b + 1) }'; then
        log "FAIL: Qtractor's controls should be $before with gain $band risen"; ok=1
    fi
    if ! near "$(gain "$state" "$band")" "$(gain "$controls" "$band")"; then
        log "FAIL: the dragged gain $band is $(gain "$state" "$band") dB in TANU's state, $(gain "$controls" "$band") dB in Qtractor's control"; ok=1
    fi
    if [ "$engine" = "engine started" ]; then
        near_all "$state" "$controls" || { log "FAIL: TANU's state and Qtractor's controls disagree"; ok=1; }
    elif [ -n "$state_before" ]; then
        near_all "$state" "$state_before" "$band" || { log "FAIL: TANU's state did not come back as saved ($state_before)"; ok=1; }
        log "not checked with the engine stopped: that TANU's state follows Qtractor's controls (TANU takes the controls over when it processes a block)"
    else
        log "not checked with the engine stopped: that TANU's state follows Qtractor's controls (TANU takes the controls over when it processes a block)"
    fi
    return $ok
}

# Audacity on a private display, the scripting commands sent, and Audacity ended (it would ask
# about saving the project on its own Exit). Its output and the replies go to <log>.*.
run_audacity() { # <log> <command...>
    local log=$1
    shift
    # shellcheck disable=SC2016 # expanded by the inner shell
    if ! "$REPO_ROOT/scripts/lib/with-xvfb.sh" bash -c 'audacity > "$1.audacity" 2>&1 & a=$!
        shift; timeout 300 "$@"; s=$?; kill $a 2>/dev/null; wait $a; exit $s' \
        _ "$log" "$REPO_ROOT/tests/daw/audacity-pipe.py" 60 "$@" > "$log.pipe" 2>&1; then
        tail -n 20 "$log.pipe" >&2
        log "FAIL: Audacity did not run the scripted commands"
        return 1
    fi
}

check_audacity() {
    local home="$work/audacity-home" config status=0 registry valid expected out hz on off module low bell500 bell3500 high
    export HOME="$home"
    config="$home/.config/audacity"
    mkdir -p "$home/.lv2" "$config" "$work/audacity-temp"
    ln -s "$bundle" "$home/.lv2/TANU.lv2"
    module=/usr/lib/audacity/modules/mod-script-pipe.so
    [ -f "$module" ] || { log "FAIL: Audacity's scripting module is missing ($module)"; return 1; }
    # The scripting pipes are named after the user alone: another Audacity of this user would take
    # the commands; pipes that an Audacity which ended left behind are removed.
    if pgrep -u "$(id -u)" -x audacity > /dev/null; then
        log "FAIL: another Audacity of this user is running and would hold the scripting pipes; close it first"; return 1
    fi
    rm -f "/tmp/audacity_script_pipe.to.$(id -u)" "/tmp/audacity_script_pipe.from.$(id -u)"
    # The scripting module enabled (as the date of the module file Audacity saw last), 48 kHz
    # projects, and a folder of its own for unsaved projects (Audacity's default is shared by the
    # user's Audacities, and one left there by an Audacity that ended makes the next ask about
    # recovering it, with a dialog that holds up the scripting commands).
    cat > "$config/audacity.cfg" <<CONFIG
[Module]
mod-script-pipe=1
[ModulePath]
mod-script-pipe=$module
[ModuleDateTime]
mod-script-pipe=$(date -r "$module" +%Y-%m-%dT%H:%M:%S)
[SamplingRate]
DefaultProjectSampleRate=48000
[Directories]
TempDir=$work/audacity-temp
CONFIG
    out="$work/audacity"
    mkdir -p "$out"

    # First start: Audacity scans for plug-ins and registers TANU, and is ended. (While it scans it makes its scripting pipes again, so commands wait for the second.)
    local settings="$config/pluginsettings.cfg" key='RWZmZWN0X0xWMl9QZWxscnVuYV9UQU5V'
    # shellcheck disable=SC2016 # expanded by the inner shell
    "$REPO_ROOT/scripts/lib/with-xvfb.sh" bash -c 'audacity > "$1" 2>&1 & a=$!
        for i in $(seq 240); do grep -qF "$2" "$3" 2>/dev/null && break; sleep 0.5; done
        sleep 2; kill $a 2>/dev/null; wait $a; true' _ "$out/first.audacity" "Path=urn:pellruna:tanu" "$config/pluginregistry.cfg"
    registry="$config/pluginregistry.cfg"
    valid=$(awk '/^\[/ { tanu = 0 } $0 == "Path=urn:pellruna:tanu" { tanu = 1 } tanu && /^Valid=/ { print; exit }' "$registry" 2>/dev/null || true)
    if [ "$valid" = "Valid=1" ]; then log "Audacity's scan lists TANU as valid (pluginregistry.cfg: $valid)"
    else log "FAIL: Audacity's scan does not list TANU as valid (pluginregistry.cfg: '${valid:-no entry}')"; status=1; fi

    # Audacity's scripting commands take no settings for an LV2 effect: an effect applied without
    # its window uses the settings Audacity keeps for it, which are set between the two starts.
    read -r low bell500 bell3500 high <<<"$gains_db"
    local parameters="Parameters=Bell_3500_Gain=\"$bell3500\" Bell_500_Gain=\"$bell500\" Enabled=\"1\" High_Shelf_Gain=\"$high\" Low_Shelf_Gain=\"$low\""
    # as Audacity writes them once the effect has been used: the factory defaults, marked as known,
    # and the current settings
    sed -i "/^\[pluginsettings\/base64\\\\:$key/,/^\[/{/^\[pluginsettings\/base64\\\\:$key/d;/^[^[]/d}" "$settings" 2>/dev/null || true
    printf '%s\n' "[pluginsettings/base64\\:$key]" "[pluginsettings/base64\\:$key/private]" \
        "[pluginsettings/base64\\:$key/private/FactoryDefaults]" \
        'Parameters=Bell_3500_Gain="0" Bell_500_Gain="0" Enabled="1" High_Shelf_Gain="0" Low_Shelf_Gain="0"' 'Initialized=1' \
        "[pluginsettings/base64\\:$key/private/CurrentSettings]" "$parameters" >> "$settings"
    local commands=()
    for hz in $tones; do
        commands+=("NewMonoTrack:" "Select: Start=0 End=2 Track=0"
            "Chirp: StartFreq=$hz EndFreq=$hz StartAmp=0.1 EndAmp=0.1 Waveform=Sine"
            "Export2: Filename=$out/tone-$hz-off.wav NumChannels=1"
            "Select: Start=0 End=2 Track=0" "Tanu:"
            "Export2: Filename=$out/tone-$hz-on.wav NumChannels=1"
            "SelectAll:" "RemoveTracks:")
    done
    rm -f "/tmp/audacity_script_pipe.to.$(id -u)" "/tmp/audacity_script_pipe.from.$(id -u)"
    run_audacity "$out/second" "${commands[@]}" || status=1

    expected=$(expected_changes "$host_program" "$work" "$gains_db" "$tones" $tone_db) || { log "FAIL: tanu-host could not render the test tones"; return 1; }
    for hz in $tones; do
        on=$(rms_db "$out/tone-$hz-on.wav" 2>/dev/null || true) off=$(rms_db "$out/tone-$hz-off.wav" 2>/dev/null || true)
        if [ -z "$on" ] || [ -z "$off" ]; then log "FAIL: Audacity exported no $hz Hz tone"; status=1; continue; fi
        same_change "applied in Audacity at $gains_db dB" "$hz" "$off" "$on" "$expected" $max_render_difference_db || status=1
    done
    [ $status -eq 0 ] && log "Audacity: TANU.lv2 is listed as valid and applies the gains it is set to"
    return $status
}

status=0
for h in $hosts; do
    case $h in
        qtractor) check_qtractor || status=1 ;;
        audacity) check_audacity || status=1 ;;
    esac
done
exit $status
