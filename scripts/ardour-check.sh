#!/usr/bin/env bash
# TANU in a real DAW, as a VST3 and as an LV2 plug-in: Debian's Ardour finds the bundle, puts TANU
# on a stereo track (the VST3 by its name, the LV2 by its URI), sets its four gains by parameter
# index, saves the session and opens it again; the gains must come back as set, and a tone rendered
# through the reopened track must come out as louder or softer as tanu-host's render of the VST3
# with the same gains makes it. For the VST3, the saved low shelf gain is then rewritten to texts a
# hand-edited or damaged project may hold, and each must open as the value TANU makes of it, inside
# the range. With the transport stopped, TANU may add at most a few wake-ups a second to Ardour's
# session tool. Last, Ardour's GUI, on a private X server, opens TANU's window; the low shelf knob
# is dragged upwards and the session saved, and the saved gain must have risen. Outside CI (Ardour
# is a large install); run it after a change to what TANU loads or saves, or to what it does at rest.
#
# Usage: scripts/ardour-check.sh [BUNDLE...]   (TANU.vst3 or TANU.lv2; default: both, as
#                                               scripts/build.sh makes them)
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/lib/common.sh"
# shellcheck source=tests/daw/tones.sh
. "$REPO_ROOT/tests/daw/tones.sh"
help_requested "$@"

if [ $# -eq 0 ]; then set -- "$(tree_bundle "$RELEASE_TREE")" "$(tree_lv2_bundle "$RELEASE_TREE")"; fi
bundles=()
for b in "$@"; do
    b=$(realpath "$b")
    case $b in
        *.vst3) [ -f "$(bundle_module "$b")" ] || die "no TANU.vst3 at $b (run scripts/build.sh first)" ;;
        *.lv2) [ -f "$b/TANU.so" ] || die "no TANU.lv2 at $b (run scripts/build.sh first)" ;;
        *) die "$b is neither a .vst3 nor a .lv2 bundle" ;;
    esac
    bundles+=("$b")
done
host=$(tree_host "$RELEASE_TREE")
[ -x "$host" ] || die "no tanu-host at $host (run scripts/build.sh first): the renders are compared with its"
ensure_packages ardour python3 xvfb xdotool x11-utils imagemagick sox
use_no_display

# Wake-ups a second TANU may add to Ardour's session tool at rest, transport stopped (each costs a
# laptop power), and how they are counted: after the session has settled, over a span of seconds.
max_idle_wakeups=5
idle_settle=5
idle_span=10

# The four gains set, in dB, and the tones rendered through them: each tone's level must change by
# what tanu-host's render of the VST3 makes of it, within a hundredth of a dB.
gains_db="-4.5 -1.8 9 7.2"
tones="100 3500"
tone_db=-20
max_render_difference_db=0.01

lua=$(compgen -c ardour | grep -E '^ardour[0-9]+-lua$' | sort -V | tail -n 1 || true)
scanner=$(find /usr/lib -maxdepth 2 -path '/usr/lib/ardour*/ardour-vst3-scanner' | sort -V | tail -n 1)
if [ -z "$lua" ] || [ -z "$scanner" ]; then die "Ardour's Lua session tool or its VST3 scanner is missing"; fi
# The session scripts start with the one they share, tests/daw/ardour-engine.lua, found through this.
export TANU_DAW_DIR="$REPO_ROOT/tests/daw"

# Ardour's configuration, plug-in cache and scripts go to a home of their own, not the user's.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
ardour_config="$HOME/.config/${lua%-lua}"
mkdir -p "$HOME/.vst3" "$HOME/.lv2" "$ardour_config/scripts"
cp "$REPO_ROOT/tests/daw/ardour-tone.lua" "$ardour_config/scripts/tanu_test_tone.lua"

session="$work/session"
# Prints the four gains the session opens with.
open_session() { SESSION_DIR="$session" "$lua" "$REPO_ROOT/tests/daw/ardour-read.lua" 2>&1 | awk '$1 == "gain" { print $3 }' | paste -sd ' '; }
# Compares four gains as printed (six decimals), within <tolerance>.
same_gains() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { n = split(a, x, " "); m = split(b, y, " "); if (n != 4 || m != 4) exit 1
    for (i = 1; i <= 4; i++) { d = x[i] - y[i]; if (d < -t || d > t) exit 1 } }'; }
expected=$(expected_changes "$host" "$work" "$gains_db" "$tones" $tone_db) || die "tanu-host could not render the test tones"

# Renders the tones through the reopened session's track, TANU on and off, and compares each change
# of level with the expected one. Logs the figures; fails on a difference.
check_render() {
    local out="$work/bounce.log" hz state file on off ok=0
    rm -rf "$session" && cp -a "$work/saved" "$session"
    if ! SESSION_DIR="$session" TANU_TONES="$tones" "$lua" "$REPO_ROOT/tests/daw/ardour-bounce.lua" > "$out" 2>&1; then
        tail -n 20 "$out" >&2
        log "FAIL: Ardour could not render the tones through TANU"
        return 1
    fi
    for hz in $tones; do
        on="" off=""
        while read -r _ _ state file; do
            if [ "$state" = on ]; then on=$(rms_db "$file"); else off=$(rms_db "$file"); fi
        done < <(awk -v hz="$hz" '$1 == "bounce" && $2 == hz' "$out")
        if [ -z "$on" ] || [ -z "$off" ]; then log "FAIL: no render of the $hz Hz tone"; ok=1; continue; fi
        same_change "rendered through the reopened track" "$hz" "$off" "$on" "$expected" $max_render_difference_db || ok=1
    done
    return $ok
}

# Wake-ups at rest: the session tool holds a session open and sleeps, transport stopped, while its
# threads' voluntary context switches are read from outside, once the session has settled and again
# idle_span seconds later. Prints the rate a second, rounded.
context_switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '$1 == "voluntary_ctxt_switches:" { n += $2 } END { print n + 0 }'; }
idle_wakeups() { # <session dir>
    local out="$work/idle.log" pid deadline c0 c1 t0 t1
    SESSION_DIR="$1" IDLE_SECONDS=$((idle_settle + idle_span + 3)) "$lua" "$REPO_ROOT/tests/daw/ardour-idle.lua" > "$out" 2>&1 &
    pid=$!
    deadline=$((SECONDS + 120))
    until grep -qx idle "$out"; do
        if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
            tail -n 20 "$out" >&2
            return 1
        fi
        sleep 0.1
    done
    sleep "$idle_settle"
    c0=$(context_switches "$pid") t0=$(date +%s.%N)
    sleep "$idle_span"
    c1=$(context_switches "$pid") t1=$(date +%s.%N)
    kill -0 "$pid" 2>/dev/null || { log "Ardour's session tool ended before the count did"; return 1; }
    wait "$pid" || { tail -n 20 "$out" >&2; return 1; }
    awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.0f\n", (c1 - c0) / (t1 - t0) }'
}

# The same session with the track left empty, for the count at rest to compare with.
env -u TANU_GAINS SESSION_DIR="$work/bare" "$lua" "$REPO_ROOT/tests/daw/ardour-create.lua" > "$work/create-bare.log" 2>&1 \
    || { tail -n 20 "$work/create-bare.log" >&2; die "Ardour could not make a session without TANU"; }

# Ardour's GUI: the first-run wizard is marked done and the configuration picks the dummy backend.
cp "$REPO_ROOT/tests/daw/ardour-config.xml" "$ardour_config/config"
touch "$ardour_config/.a${lua//[!0-9]/}"

# Every check on one bundle; returns 1 if any failed.
check_bundle() { # <bundle>
    local bundle=$1 format plugin gains tolerance got status=0 text expected_text with_tanu without_tanu added shots after
    case $bundle in
        *.vst3)
            # Linked, not copied: Ardour takes its scan cache for valid only if it is newer than the
            # module, and a copy made in the same second as the scan would have the same time. A
            # headless session does not scan; it reads the cache the scanner writes.
            format=VST3 plugin=TANU tolerance=1e-5
            ln -sfn "$bundle" "$HOME/.vst3/TANU.vst3"
            LD_LIBRARY_PATH="$(dirname "$scanner")" "$scanner" -q "$HOME/.vst3/TANU.vst3" \
                || { log "FAIL: Ardour's VST3 scanner refused TANU.vst3"; return 1; }
            # Ardour sets a VST3's parameters normalised, 0 to 1 over -9 to +9 dB.
            gains=$(awk -v g="$gains_db" 'BEGIN { n = split(g, x, " "); for (i = 1; i <= n; i++) printf "%s%g", (i > 1 ? " " : ""), (x[i] + 9) / 18 }')
            ;;
        *.lv2)
            # Ardour finds LV2 bundles in ~/.lv2 each time it starts; there is no scan cache. Its
            # parameters are the control ports, in dB.
            format=LV2 plugin=urn:pellruna:tanu tolerance=1e-4
            ln -sfn "$bundle" "$HOME/.lv2/TANU.lv2"
            gains=$gains_db
            ;;
    esac
    log "$format: $bundle"

    rm -rf "$session" "$work/saved"
    SESSION_DIR="$session" TANU_GAINS="$gains" TANU_FORMAT=$format TANU_PLUGIN=$plugin \
        "$lua" "$REPO_ROOT/tests/daw/ardour-create.lua" > "$work/create.log" 2>&1 \
        || { tail -n 20 "$work/create.log" >&2; log "FAIL: Ardour could not make a session with TANU's $format"; return 1; }
    cp -a "$session" "$work/saved"
    got=$(open_session)
    if same_gains "$got" "$gains" $tolerance; then log "saved and reopened: gains $got"; else log "FAIL: saved $gains, reopened as '$got'"; status=1; fi

    check_render || status=1

    # Only the VST3's saved gains are rewritten: they are TANU's own saved state, which TANU reads
    # itself. An LV2 session keeps each gain as Ardour's own port value, which Ardour parses and
    # writes to the port; TANU's handling of odd port values is the LV2 client's tests' to check.
    if [ $format = VST3 ]; then
        # saved low shelf text -> the normalised gain it must open as (the other three as saved)
        while read -r text expected_text; do
            rm -rf "$session" && cp -a "$work/saved" "$session"
            "$REPO_ROOT/tests/daw/rewrite-saved-gain.py" "$session/tanu.ardour" lowShelfGain "$text"
            got=$(open_session)
            if same_gains "$got" "$expected_text ${gains#* }" $tolerance; then log "saved text $text: opened as $got"
            else log "FAIL: saved text $text should open as $expected_text, opened as '$got'"; status=1; fi
        done <<'CASES'
3.5 0.694444
9.5 1
-1e400 0
1e4294967296 1
-1e99999999999 0
1e-99999999999 0.5
CASES
    fi

    # a copy, as loading may touch a session's files
    rm -rf "$work/resting" && cp -a "$work/saved" "$work/resting"
    if with_tanu=$(idle_wakeups "$work/resting") && without_tanu=$(idle_wakeups "$work/bare"); then
        added=$((with_tanu - without_tanu))
        log "at rest, Ardour's session tool wakes $with_tanu times a second with TANU's $format, $without_tanu without: TANU adds $added wake-ups a second"
        if [ $added -gt $max_idle_wakeups ]; then log "FAIL: TANU adds more than $max_idle_wakeups wake-ups a second at rest"; status=1; fi
    else
        log "FAIL: could not count Ardour's wake-ups at rest"; status=1
    fi

    rm -rf "$session" && cp -a "$work/saved" "$session"
    shots=$(mktemp -d "${TMPDIR:-/tmp}/tanu-ardour-gui.XXXXXX")
    if "$REPO_ROOT/scripts/lib/with-xvfb.sh" "$REPO_ROOT/tests/daw/ardour-drag-knob.sh" "$session/tanu.ardour" "$shots"; then
        after=$(open_session)
        if awk -v a="${gains%% *}" -v b="${after%% *}" -v t=$tolerance 'BEGIN { exit !(b > a + t) }'; then
            log "dragged in Ardour's GUI, the low shelf gain rose from ${gains%% *} to ${after%% *} (gains now $after)"
            rm -rf "$shots"
        else
            log "FAIL: dragged upwards in Ardour's GUI, the low shelf gain went from ${gains%% *} to '${after%% *}' (screenshots in $shots)"
            status=1
        fi
    else
        log "FAIL: Ardour's GUI did not get TANU's knob dragged and saved (screenshots kept in $shots)"
        status=1
    fi

    [ $status -eq 0 ] && log "Ardour, $format: TANU's gains survive a save and reopen and sound so, TANU rests quietly, and its knob works in Ardour's GUI"
    return $status
}

status=0
for bundle in "${bundles[@]}"; do check_bundle "$bundle" || status=1; done
exit $status
