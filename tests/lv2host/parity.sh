#!/usr/bin/env bash
# TANU.lv2 must sound as TANU.vst3 does, sample for sample: each setting is rendered by tanu-host
# through the VST3 and by TANULv2Render through the LV2, from the same noise, at two rates and block
# sizes, and the two outputs must not differ at all.
# Usage: parity.sh TANULv2Render tanu-host TANU.vst3 WORK_DIR (TANULv2Render takes the built TANU.lv2)
set -euo pipefail
render=$1 host=$2 vst3=$3 work=$4
mkdir -p "$work"

# name, then the gains as ID=dB; "bypassed" sets all four and switches the plug-in off.
settings=(
    "flat|"
    "one-band|lowShelfGain=9"
    "all-four|lowShelfGain=9 bell500Gain=-4.5 bell3500Gain=3 highShelfGain=-9"
    "bypassed|lowShelfGain=9 bell500Gain=-4.5 bell3500Gain=3 highShelfGain=-9"
)

status=0
for rate_block in "48000 512" "44100 100"; do
    read -r rate block <<<"$rate_block"
    in="$work/noise-$rate.wav"
    sox -R -n -r "$rate" -c 2 -b 32 -e floating-point "$in" synth 2 whitenoise gain -6
    for setting in "${settings[@]}"; do
        name=${setting%%|*}
        sets=()
        for gain in ${setting#*|}; do sets+=(--set "$gain"); done
        bypass=()
        [ "$name" = bypassed ] && bypass=(--bypass)
        vst3_out="$work/$name-$rate-vst3.wav"
        "$host" render "$in" "$vst3_out" --plugin "$vst3" --block "$block" "${sets[@]}" "${bypass[@]}" >/dev/null
        printf '%s at %s Hz in %s-sample blocks: ' "$name" "$rate" "$block"
        "$render" --block "$block" "${sets[@]}" "${bypass[@]}" --compare "$vst3_out" "$in" "$work/$name-$rate-lv2.wav" || status=1
    done
done
exit $status
