#!/usr/bin/env bash
# TANU in a real DAW: Debian's Ardour scans the bundle, puts TANU on a stereo track, sets its four
# gains, saves the session and opens it again; the gains must come back as set. Then the saved low
# shelf gain is rewritten to texts a hand-edited or damaged project may hold, and each must open as
# the value TANU makes of it, inside the range. With the transport stopped, TANU may add at most a
# few wake-ups a second to Ardour's session tool. Last, Ardour's GUI, on a private X server, opens
# TANU's window; the low shelf knob is dragged upwards and the session saved, and the saved gain
# must have risen. Outside CI (Ardour is a large install); run it after a change to what TANU loads
# or saves, or to what it does at rest.
#
# Usage: scripts/ardour-check.sh [TANU.vst3]     (default: the bundle scripts/build.sh makes)
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/lib/common.sh"
help_requested "$@"

bundle=$(realpath "${1:-$(tree_bundle "$RELEASE_TREE")}")
[ -f "$(bundle_module "$bundle")" ] || die "no TANU.vst3 at $bundle (run scripts/build.sh first)"
ensure_packages ardour python3 xvfb xdotool x11-utils imagemagick
use_no_display

# Wake-ups a second TANU may add to Ardour's session tool at rest, transport stopped (each costs a
# laptop power), and how they are counted: after the session has settled, over a span of seconds.
max_idle_wakeups=5
idle_settle=5
idle_span=10

lua=$(compgen -c ardour | grep -E '^ardour[0-9]+-lua$' | sort -V | tail -n 1 || true)
scanner=$(find /usr/lib -maxdepth 2 -path '/usr/lib/ardour*/ardour-vst3-scanner' | sort -V | tail -n 1)
if [ -z "$lua" ] || [ -z "$scanner" ]; then die "Ardour's Lua session tool or its VST3 scanner is missing"; fi
# The session scripts start with the one they share, tests/daw/ardour-engine.lua, found through this.
export TANU_DAW_DIR="$REPO_ROOT/tests/daw"

# Ardour's configuration and plug-in cache go to a home of their own, not the user's.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/.vst3"
# linked, not copied: Ardour takes its scan cache for valid only if it is newer than the module, and
# a copy made in the same second as the scan would have the same time
ln -s "$bundle" "$HOME/.vst3/TANU.vst3"
# A headless session does not scan; it reads the cache the scanner writes.
LD_LIBRARY_PATH="$(dirname "$scanner")" "$scanner" -q "$HOME/.vst3/TANU.vst3" \
    || die "Ardour's VST3 scanner refused TANU.vst3"

session="$work/session"
# Prints the four normalised gains the session opens with.
open_session() { SESSION_DIR="$session" "$lua" "$REPO_ROOT/tests/daw/ardour-read.lua" 2>&1 | awk '$1 == "gain" { print $3 }' | paste -sd ' '; }
# Compares normalised gains as printed (six decimals), within one part in 10^5.
same_gains() { awk -v a="$1" -v b="$2" 'BEGIN { n = split(a, x, " "); m = split(b, y, " "); if (n != 4 || m != 4) exit 1
    for (i = 1; i <= 4; i++) { d = x[i] - y[i]; if (d < -1e-5 || d > 1e-5) exit 1 } }'; }

status=0
gains="0.25 0.4 0.6 0.9" # -4.5, -1.8, +1.8 and +7.2 dB
SESSION_DIR="$session" TANU_GAINS="$gains" "$lua" "$REPO_ROOT/tests/daw/ardour-create.lua" > "$work/create.log" 2>&1 \
    || { tail -n 20 "$work/create.log" >&2; die "Ardour could not make a session with TANU"; }
cp -a "$session" "$work/saved"
got=$(open_session)
if same_gains "$got" "$gains"; then log "saved and reopened: gains $got"; else log "FAIL: saved $gains, reopened as '$got'"; status=1; fi

# saved low shelf text -> the normalised gain it must open as (the other three as saved)
while read -r text expected; do
    rm -rf "$session" && cp -a "$work/saved" "$session"
    "$REPO_ROOT/tests/daw/rewrite-saved-gain.py" "$session/tanu.ardour" lowShelfGain "$text"
    got=$(open_session)
    if same_gains "$got" "$expected 0.4 0.6 0.9"; then log "saved text $text: opened as $got"
    else log "FAIL: saved text $text should open as $expected, opened as '$got'"; status=1; fi
done <<'CASES'
3.5 0.694444
9.5 1
-1e400 0
1e4294967296 1
-1e99999999999 0
1e-99999999999 0.5
CASES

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
# copies, as loading may touch a session's files; and the same session with the track left empty
cp -a "$work/saved" "$work/resting"
env -u TANU_GAINS SESSION_DIR="$work/bare" "$lua" "$REPO_ROOT/tests/daw/ardour-create.lua" > "$work/create-bare.log" 2>&1 \
    || { tail -n 20 "$work/create-bare.log" >&2; die "Ardour could not make a session without TANU"; }
if with_tanu=$(idle_wakeups "$work/resting") && without_tanu=$(idle_wakeups "$work/bare"); then
    added=$((with_tanu - without_tanu))
    log "at rest, Ardour's session tool wakes $with_tanu times a second with TANU, $without_tanu without: TANU adds $added wake-ups a second"
    if [ $added -gt $max_idle_wakeups ]; then log "FAIL: TANU adds more than $max_idle_wakeups wake-ups a second at rest"; status=1; fi
else
    log "FAIL: could not count Ardour's wake-ups at rest"; status=1
fi

# Ardour's GUI: the first-run wizard is marked done and the configuration picks the dummy backend.
ardour_config="$HOME/.config/${lua%-lua}"
mkdir -p "$ardour_config"
cp "$REPO_ROOT/tests/daw/ardour-config.xml" "$ardour_config/config"
touch "$ardour_config/.a${lua//[!0-9]/}"
rm -rf "$session" && cp -a "$work/saved" "$session"
shots=$(mktemp -d "${TMPDIR:-/tmp}/tanu-ardour-gui.XXXXXX")
if "$REPO_ROOT/scripts/lib/with-xvfb.sh" "$REPO_ROOT/tests/daw/ardour-drag-knob.sh" "$session/tanu.ardour" "$shots"; then
    after=$(open_session)
    if awk -v a="${gains%% *}" -v b="${after%% *}" 'BEGIN { exit !(b > a + 1e-5) }'; then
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

[ $status -eq 0 ] && log "Ardour: TANU's gains survive a save and reopen, damaged saved gains open inside the range, TANU rests quietly, and its knob works in Ardour's GUI"
exit $status
