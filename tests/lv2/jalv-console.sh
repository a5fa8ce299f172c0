#!/usr/bin/env bash
# TANU.lv2 in console jalv under a private JACK server (dummy driver):
#   tests/lv2/jalv-console.sh <TANU.lv2>
# Gains are set through jalv's command interface (`set SYMBOL VALUE` on its standard input), one after
# another: each must reach the sound (a 3.5 kHz tone through the plug-in moves by the HighMid gain
# within 0.05 dB; a plug-in that took its ports over only once would keep the first), and jalv's own
# `controls` must list the last one. Then `enabled` at 0 must pass the tone unchanged.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lv2/lib.sh
. "$here/lib.sh"

lv2_begin "${1:?usage: jalv-console.sh <TANU.lv2>}"
command -v jalv >/dev/null || fail "jalv is not installed"
jack_begin
tone_begin

client=tanu
mkfifo "$work/commands"
jalv -n "$client" -x "$plugin_uri" <"$work/commands" >"$work/jalv.out" 2>&1 &
jalv_pid=$!
started+=("$jalv_pid")
exec 3>"$work/commands"
say() { printf '%s\n' "$*" >&3; }

for gain in 6.5 -4.25; do
    say "set bell3500Gain $gain"
    sleep 0.3
    expect_db "jalv, HighMid set to $gain" "$(gain_through "$client")" "$gain" 0.05
done
say "set enabled 0"
sleep 0.3
expect_db "jalv, bypassed with HighMid at -4.25" "$(gain_through "$client")" 0 0.01

say controls
exec 3>&-
for ((i = 0; i < 100; i++)); do kill -0 "$jalv_pid" 2>/dev/null || break; sleep 0.1; done
jalv_status=0
wait "$jalv_pid" || jalv_status=$?
[ "$jalv_status" -eq 0 ] || { cat "$work/jalv.out" >&2; fail "jalv exited with status $jalv_status at the end of its input"; }

# The last `controls` listing.
listed=$(grep -o 'bell3500Gain = [-0-9.]*' "$work/jalv.out" | tail -n 1)
note "jalv's controls: $listed"
[ "$listed" = "bell3500Gain = -4.250000" ] || { cat "$work/jalv.out" >&2; fail "jalv lists \"$listed\", not bell3500Gain = -4.250000"; }
