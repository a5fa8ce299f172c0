#!/usr/bin/env bash
# The checks of the portable binaries where their users are (release/test-in-old-root.sh starts it).
# amd64: runs inside the Debian 11 run root, from the source tree mounted at /tanu/src, with the
# repo, the binaries and the output directory at the paths they have outside. arm64: runs outside,
# with every program started through qemu-user (<run>), which finds the loader, the libraries, the
# fonts and their configuration in the arm64 root before this machine's.
#   run-checks.sh <run: empty, or qemu-aarch64-static> <output dir> <tree> <bundle> <tanu-host>
#                 <version> <sox> <count of settings> <render settings...> <response curves...>
# The render settings come first, counted, then the response curves: the same ones the Debian build
# was measured with. A check that has not finished in ten minutes has hung, and fails. Every check
# runs whatever the others did (no set -e); the exit status says whether all passed.
run=$1 out=$2 tree=$3 bundle=$4 host=$5 version=$6 sox=$7 n=$8; shift 8
settings=("${@:1:n}"); shift "$n"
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
exit $status
