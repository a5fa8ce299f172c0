#!/usr/bin/env bash
# TANU in a real DAW, without a screen: Debian's Ardour scans the bundle, puts TANU on a stereo
# track, sets its four gains, saves the session and opens it again; the gains must come back as
# set. Then the saved low shelf gain is rewritten to texts a hand-edited or damaged project may
# hold, and each must open as the value TANU makes of it, inside the range. Outside CI (Ardour is a
# large install); run it after a change to what TANU loads or saves.
#
# Usage: scripts/ardour-check.sh [TANU.vst3]     (default: the bundle scripts/build.sh makes)
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/lib/common.sh"
help_requested "$@"

bundle=$(realpath "${1:-$(tree_bundle "$RELEASE_TREE")}")
[ -f "$(bundle_module "$bundle")" ] || die "no TANU.vst3 at $bundle (run scripts/build.sh first)"
ensure_packages ardour python3
use_no_display

lua=$(compgen -c ardour | grep -E '^ardour[0-9]+-lua$' | sort -V | tail -n 1 || true)
scanner=$(find /usr/lib -maxdepth 2 -path '/usr/lib/ardour*/ardour-vst3-scanner' | sort -V | tail -n 1)
if [ -z "$lua" ] || [ -z "$scanner" ]; then die "Ardour's Lua session tool or its VST3 scanner is missing"; fi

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
[ $status -eq 0 ] && log "Ardour: TANU's gains survive a save and reopen, and damaged saved gains open inside the range"
exit $status
