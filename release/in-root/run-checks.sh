#!/usr/bin/env bash
# The checks of the portable binaries where their users are (release/test-in-old-root.sh starts it).
# amd64: runs inside the Debian 11 run root, from the source tree mounted at /tanu/src, with the
# repo, the binaries and the output directory at the paths they have outside. arm64: runs outside,
# with every program started through qemu-user (<run>), which finds the loader, the libraries, the
# fonts and their configuration in the arm64 root before this machine's.
#   run-checks.sh <run: empty, or qemu-aarch64-static> <output dir> <tree> <bundle> <tanu-host>
#                 <version> <sox> <TANU.lv2> <the root's bin directory, for lv2info and lv2apply>
#                 <count of settings> <render settings...> <count of LV2 settings> <lv2apply settings...>
#                 <response curves...>
# The render settings come first, counted, then lv2apply's, counted, then the response curves: the
# same ones the Debian build was measured with. A check that has not finished in ten minutes has
# hung, and fails. Every check runs whatever the others did (no set -e); the exit status says whether
# all passed.
run=$1 out=$2 tree=$3 bundle=$4 host=$5 version=$6 sox=$7 lv2=$8 bin=$9 n=${10}; shift 10
settings=("${@:1:n}"); shift "$n"
n=$1; shift
lv2_settings=("${@:1:n}"); shift "$n"
curves=("$@")
runner=()
[ -z "$run" ] || runner=("$run")
# shellcheck source=/dev/null # the root's own release file
[ -n "$run" ] || echo "in $(. /etc/os-release; echo "$PRETTY_NAME"), $(ldd --version | head -n1)"
status=0
check() { local name=$1; shift; if timeout 600 "$@" > "$out/$name.log" 2>&1; then echo "passed: $name";
          else echo "FAILED: $name"; tail -n 30 "$out/$name.log"; status=1; fi; }
export TANU_VST3_BUNDLE=$bundle DISPLAY=no-screen
# The editor view is offered only where there is a display to show it on, and the root has none: the
# view's own test is left out, as in the Release tree's headless run (it runs there on Xvfb).
check host-tests "${runner[@]}" "$tree/tests/bundle/TANUHostTests" \
    "--gtest_filter=-ControllerTest.OffersAFixedSizeEditorViewForAnX11Window"
check state-tests "${runner[@]}" "$tree/tests/reliability/TANUVst3StateTests"
check unload "${runner[@]}" "$tree/tests/bundle/TANUUnloadTests" "--gtest_filter=Cycles/ModuleLifetime.*/WithoutEditor"
check version sh -c "$run \"$host\" --version | grep -qx \"tanu-host $version\""
# tanu starts, and without a JACK library or a sound card says so in one line.
program=$tree/TANU_artefacts/Release/Standalone/tanu
check program-help sh -c "$run \"$program\" --help | grep -q -- --no-gui \
                         && $run \"$program\" --version | grep -qx \"tanu $version\""
check program-no-server sh -c "! XDG_CONFIG_HOME=\"$out/config\" $run \"$program\" --no-gui 2> \"$out/no-server.txt\" \
                              && test \$(wc -l < \"$out/no-server.txt\") = 1 && grep -q 'no audio server' \"$out/no-server.txt\""
# tanu-host finds the bundle beside it: both are copied as the tarball lays them out.
mkdir -p "$out/layout"
cp -R "$bundle" "$out/layout/TANU.vst3"
cp "$host" "$out/layout/tanu-host"
check scan sh -c "cd \"$out/layout\" && $run ./tanu-host scan > \"$out/scan.txt\" \
                 && grep -q \"$out/layout/TANU.vst3\" \"$out/scan.txt\""
export run out sox
check render bash -c "cd \"\$out/layout\" && \$run ./tanu-host render \"\$out/in.wav\" \"\$out/render.wav\" \"\$@\" \
                     && \$run \"\$sox\" --i \"\$out/render.wav\"" render "${settings[@]}"
check response bash -c "cd \"\$out/layout\" && \$run ./tanu-host response \"\$@\" --csv \"\$out/response.csv\"" \
    response "${curves[@]}"

# TANU.lv2 installed as the tarball's INSTALL says, into ~/.lv2, and loaded by the distribution's own
# LV2 host (lilv-utils). In the amd64 root lilv finds it through its own default path (~/.lv2 first).
# Through qemu-user every absolute path the root lacks is this machine's, whose /usr/lib/lv2 holds
# other plug-ins (maybe an installed TANU): there LV2_PATH names the one folder.
export HOME=$out/home
export lv2_dir=$HOME/.lv2/TANU.lv2 lv2_path="" run out sox bin
mkdir -p "$HOME/.lv2"
cp -R "$lv2" "$lv2_dir"
[ -z "$run" ] || lv2_path=$HOME/.lv2
# The functions below run in the shells check starts (bash -c), which shellcheck does not follow.
# lv2 <program> <argument...>: one of the root's lilv-utils programs.
# shellcheck disable=SC2317
lv2() {
    local program=$1; shift
    if [ -n "$lv2_path" ]; then LV2_PATH=$lv2_path ${run:+"$run"} "$bin/$program" "$@"
    else ${run:+"$run"} "$bin/$program" "$@"; fi
}
# shellcheck disable=SC2317
lv2_info() {
    lv2 lv2info urn:pellruna:tanu > "$out/lv2info.txt" || return 1
    local want
    for want in "Bundle: *file://$lv2_dir/\$" "Binary: *file://$lv2_dir/TANU.so\$" "urn:pellruna:tanu:ui\$" \
                "Symbol: *bell3500Gain\$" "Symbol: *enabled\$"; do
        grep -q "$want" "$out/lv2info.txt" || { echo "lv2info shows no line matching '$want'"; cat "$out/lv2info.txt"; return 1; }
    done
}
# The noise and settings the Debian build's LV2 was given (the result is compared outside).
# shellcheck disable=SC2317
lv2_render() {
    lv2 lv2apply -i "$out/in.wav" -o "$out/lv2-render.wav" "$@" urn:pellruna:tanu && ${run:+"$run"} "$sox" --i "$out/lv2-render.wav"
}
# A 3500 Hz tone through the 3500 Hz bell at +9 dB comes out 9 dB louder.
# shellcheck disable=SC2317
rms() { ${run:+"$run"} "$sox" "$1" -n trim 0.25 stat 2>&1 | awk '/^RMS +amplitude:/ { print $3 }'; }
# shellcheck disable=SC2317
lv2_gain() {
    ${run:+"$run"} "$sox" -n -r 48000 -c 2 -b 32 -e floating-point "$out/tone.wav" synth 1 sine 3500 vol 0.25 \
        && lv2 lv2apply -i "$out/tone.wav" -o "$out/lv2-tone.wav" -c bell3500Gain 9 urn:pellruna:tanu \
        && awk -v a="$(rms "$out/lv2-tone.wav")" -v b="$(rms "$out/tone.wav")" 'BEGIN {
               g = 20 * log(a / b) / log(10); printf "the 3500 Hz bell at +9 dB raised a 3500 Hz tone by %.2f dB\n", g
               exit !(g >= 8.9 && g <= 9.1) }'
}
export -f lv2 lv2_info lv2_render rms lv2_gain
check lv2info bash -c lv2_info
check lv2-render bash -c 'lv2_render "$@"' lv2-render "${lv2_settings[@]}"
check lv2-gain bash -c lv2_gain
cat "$out/lv2-gain.log"
exit $status
