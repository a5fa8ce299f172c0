#!/usr/bin/env bash
# TANU.lv2 in Debian's two command-line LV2 hosts, which render a file through a plug-in:
#   tests/lv2/render.sh lv2file|lv2apply <TANU.lv2>
# lv2file offers the plug-in no features at all (no options, no block-length bounds): it must
# instantiate and process. Each case renders a 3.5 kHz tone with some ports set; a gain must reach
# the sound (the RMS level moves by it within 0.05 dB), a flat setting must leave the tone as it was
# (below -120 dB of difference: rounding in the filters only), and with `enabled` at 0 the input must
# pass bit for bit.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lv2/lib.sh
. "$here/lib.sh"

host=${1:?usage: render.sh lv2file|lv2apply <TANU.lv2>}
lv2_begin "${2:?usage: render.sh lv2file|lv2apply <TANU.lv2>}"
command -v "$host" >/dev/null || fail "$host is not installed"
command -v sox >/dev/null || fail "sox is not installed"

# Renders $work/tone.wav into <out> with the given SYMBOL=VALUE settings.
render() {
    local out=$1 args=() setting
    shift
    for setting in "$@"; do
        case $host in
            lv2file) args+=(-p "${setting%%=*}:${setting#*=}") ;;
            lv2apply) args+=(-c "${setting%%=*}" "${setting#*=}") ;;
        esac
    done
    if [ "$host" = lv2file ] && [ -n "${blocksize:-}" ]; then args+=(-b "$blocksize"); fi
    "$host" -i "$work/tone.wav" -o "$out" "${args[@]}" "$plugin_uri" >"$work/host.log" 2>&1 || {
        cat "$work/host.log" >&2
        fail "$host failed with ${*:-no settings}"
    }
}

# The largest difference of two files' samples, in dB below full scale (-inf: identical).
difference_db() {
    sox -V1 -m -v 1 "$1" -v -1 "$2" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4 }'
}

sox -n -r 48000 -b 32 -e floating-point -c 2 "$work/tone.wav" synth 2 sine 3500 vol 0.1
tone=$(rms_db "$work/tone.wav")

# case name | settings | the level's change in dB, or "same" (within rounding) or "exact" (bit for bit)
cases=(
    "HighMid at +9|bell3500Gain=9|9"
    "HighMid at -9|bell3500Gain=-9|-9"
    "HighMid at +9 beyond the range (30 clamped)|bell3500Gain=30|9"
    "flat|lowShelfGain=0 bell500Gain=0 bell3500Gain=0 highShelfGain=0|same"
    "bypassed with HighMid at +9|bell3500Gain=9 enabled=0|exact"
)
# lv2file cuts the file into blocks of its own size: one longer than the plug-in's 4096-sample
# maximum must be processed in full, in pieces.
if [ "$host" = lv2file ]; then cases+=("HighMid at +9 in 10000-sample blocks|bell3500Gain=9|9|10000"); fi

status=0
for c in "${cases[@]}"; do
    IFS='|' read -r name settings want blocksize <<<"$c"
    out="$work/out.wav"
    # shellcheck disable=SC2086 # the settings are words
    render "$out" $settings
    case $want in
        exact)
            if cmp -s <(sox -V1 "$work/tone.wav" -t f32 -) <(sox -V1 "$out" -t f32 -); then
                note "$host, $name: the input passed unchanged"
            else
                echo "FAIL: $host, $name: the output is not the input (largest difference $(difference_db "$work/tone.wav" "$out") dB)" >&2
                status=1
            fi ;;
        same)
            d=$(difference_db "$work/tone.wav" "$out")
            if awk -v d="$d" 'BEGIN { exit !(d == "-inf" || d + 0 < -120) }'; then
                note "$host, $name: largest difference from the input $d dB"
            else
                echo "FAIL: $host, $name: the output differs from the input by up to $d dB" >&2
                status=1
            fi ;;
        *)
            expect_db "$host, $name" "$(awk -v a="$(rms_db "$out")" -v b="$tone" 'BEGIN { print a - b }')" "$want" 0.05 || status=1 ;;
    esac
done
exit $status
