# Test tones through TANU, shared by the DAW checks (scripts/ardour-check.sh,
# scripts/lv2-daw-check.sh): a DAW's render of a tone through TANU must change its level as
# tanu-host's render of the VST3 with the same gains does. Sourced, not run.
# shellcheck shell=bash

# The RMS level in dB of a sound file's first channel from 0.5 s to 1.5 s, past the filters' start.
rms_db() { sox "$1" -n remix 1 trim 0.5 1 stats 2>&1 | awk '$1 == "RMS" && $2 == "lev" { print $4 }'; }

# How many dB tanu-host's render of the VST3 moves each tone, a sine of 2 s at 48 kHz whose peak is
# <tone dB>, with the four gains in dB: "<Hz> <dB>" a line.
expected_changes() { # <tanu-host> <work dir> <"four gains"> <"tones in Hz"> <tone dB>
    local host=$1 work=$2 gains=$3 tones=$4 tone_db=$5 hz set=() i ids=(lowShelfGain bell500Gain bell3500Gain highShelfGain) g
    read -ra g <<<"$gains"
    for i in "${!ids[@]}"; do set+=(--set "${ids[i]}=${g[i]}"); done
    for hz in $tones; do
        sox -n -r 48000 -c 2 -b 32 -e floating-point "$work/tone.wav" synth 2 sine "$hz" gain "$tone_db" || return 1
        "$host" render "$work/tone.wav" "$work/rendered.wav" "${set[@]}" > /dev/null || return 1
        awk -v hz="$hz" -v a="$(rms_db "$work/tone.wav")" -v b="$(rms_db "$work/rendered.wav")" \
            'BEGIN { printf "%s %.3f\n", hz, b - a }'
    done
}

# Compares a DAW's change of a tone's level with the expected one (from expected_changes' lines)
# and logs both; fails on a difference of more than <tolerance> dB.
same_change() { # <where> <Hz> <dB before> <dB after> <expected lines> <tolerance>
    local where=$1 hz=$2 before=$3 after=$4 want change
    want=$(awk -v hz="$hz" '$1 == hz { print $2 }' <<<"$5")
    change=$(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.3f", b - a }')
    if awk -v c="$change" -v w="$want" -v t="$6" 'BEGIN { d = c - w; exit !(d >= -t && d <= t) }'; then
        log "$where: a $hz Hz tone at $before dB RMS comes out at $after dB, $change dB (tanu-host: $want dB)"
    else
        log "FAIL: $where: a $hz Hz tone changed by $change dB ($before to $after dB RMS); tanu-host's render changes it by $want dB"
        return 1
    fi
}
