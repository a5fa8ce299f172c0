#!/usr/bin/env bash
# Tests the portable binaries where their users are, not where they were built: in a Debian 11 root
# that holds only what a desktop has (glibc 2.31, GCC 10's libstdc++, freetype, fontconfig, the X11
# client libraries; no libjpeg, no compiler). The amd64 binaries run in that root with chroot, the
# arm64 ones with qemu-user pointed at the arm64 root. There:
#   - the project's VST3 test host (tests/testhost), built with the portable binaries, loads the
#     bundle, lists its classes, processes audio, saves and restores state and unloads it
#     (TANUHostTests, TANUVst3StateTests, TANUUnloadTests without the editor);
#   - tanu-host scans the bundle beside it and renders a file, which the root's sox reads back;
#   - the bundle's response table matches the Debian build's within 0.01 dB at every frequency and
#     curve, and the rendered file matches the Debian build's sample by sample (within 1e-4); the
#     Debian build's are measured on this machine by its own tanu-host;
#   - TANU.lv2, put into ~/.lv2, is found and described by the root's own lv2info (lilv-utils), its
#     lv2apply render of the same noise and gains matches the Debian build's TANU.lv2 rendered by
#     this machine's lv2apply (within 1e-4), and its 3500 Hz bell at +9 dB raises a 3500 Hz tone by
#     9 dB (within 0.1 dB).
# Usage: release/test-in-old-root.sh [--arch amd64|arm64] [--reference TREE] [--bundle DIR --host FILE]
#                                    [--lv2 DIR]
#     --arch       which portable tree to test, build/portable-<arch> (default amd64); its test
#                  programs are built first
#     --reference  the Debian build's Release tree to compare with (default build/release)
#     --bundle, --host   test these instead of the tree's own (the unpacked tarball's)
#     --lv2        test this TANU.lv2 instead of the tree's own (the unpacked tarball's)
# Needs root (chroot). Prints what it compared; exits 1 on any failure.
set -euo pipefail
umask 022
# shellcheck source=release/roots.sh
. "$(dirname "$0")/roots.sh"
help_requested "$@"

arch=amd64 reference=$RELEASE_TREE bundle="" host="" lv2=""
while [ $# -gt 0 ]; do
    case $1 in
        --arch) [ $# -ge 2 ] || die "--arch needs amd64 or arm64"; arch=$2; shift 2 ;;
        --reference) [ $# -ge 2 ] || die "--reference needs a tree"; reference=$(cd "$2" && pwd); shift 2 ;;
        --bundle) [ $# -ge 2 ] || die "--bundle needs a directory"; bundle=$(cd "$2" && pwd); shift 2 ;;
        --host) [ $# -ge 2 ] || die "--host needs a file"; host=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
        --lv2) [ $# -ge 2 ] || die "--lv2 needs a directory"; lv2=$(cd "$2" && pwd); shift 2 ;;
        *) die "unknown argument '$1' (see $0 --help)" ;;
    esac
done
[ "$(id -u)" -eq 0 ] || die "the check runs in a chroot and needs root"
triplet=$(portable_triplet "$arch")
# sox and lv2apply make the Debian build's reference files on this machine.
ensure_packages sox lilv-utils
[ "$arch" = amd64 ] || ensure_packages qemu-user-static
use_no_display

tree=$(portable_tree "$arch")
[ -f "$tree/CMakeCache.txt" ] || die "no portable tree at $tree: run release/build-portable.sh --arch $arch first"
bundle=${bundle:-$(tree_bundle "$tree")}
host=${host:-$(tree_host "$tree")}
lv2=${lv2:-$(tree_lv2_bundle "$tree")}
reference_bundle=$(tree_bundle "$reference")
reference_host=$(tree_host "$reference")
[ -f "$(bundle_module "$bundle" "$(portable_machine "$arch")")" ] || die "no $(portable_machine "$arch") module in $bundle"
[ -x "$host" ] || die "no tanu-host at $host"
[ -f "$lv2/TANU.so" ] || die "no TANU.lv2 module at $lv2"
reference_lv2=$(tree_lv2_bundle "$reference")
if [ ! -x "$reference_host" ] || [ ! -d "$reference_bundle" ] || [ ! -f "$reference_lv2/TANU.so" ]; then
    die "no Debian build to compare with in $reference (scripts/test.sh builds build/release)"
fi

log "building the test programs in the $PORTABLE_SUITE build root for $arch"
build_root=$(portable_root build "$arch")
in_build_root "$build_root" "$arch" "$("$REPO_ROOT/scripts/lib/get-juce.sh")" -- \
    cmake --build "$(path_in_root "$tree")" --parallel "${TANU_JOBS:-2}" \
        --target TANUHostTests TANUUnloadTests TANUVst3StateTests >&2 \
    || die "building the test programs failed"

run_root=$(portable_root run "$arch")
for lib in libjpeg.so.62 libjpeg.so.8; do
    # libpng is there for libfreetype, as on every desktop; libjpeg must not be.
    [ ! -e "$run_root/usr/lib/$triplet/$lib" ] || die "the run root has $lib; it must be without libjpeg"
done

out="$BUILD_DIR/portable-check-$arch"
rm -rf "$out"
mkdir -p "$out"

# The Debian build on this machine gives the reference.
curves=(--curve "flat:lowShelfGain=0" --curve "all +9:lowShelfGain=9,bell500Gain=9,bell3500Gain=9,highShelfGain=9"
        --curve "all -9:lowShelfGain=-9,bell500Gain=-9,bell3500Gain=-9,highShelfGain=-9"
        --curve "mixed:lowShelfGain=6,bell500Gain=-4.5,bell3500Gain=3,highShelfGain=-7.5")
settings=(--set "Low Shelf Gain=+4.5" --set bell3500Gain=-3)
"$reference_host" response "${curves[@]}" --plugin "$reference_bundle" --csv "$out/debian-response.csv" > /dev/null
sox -n -r 48000 -c 2 -b 24 "$out/in.wav" synth 2 pinknoise vol 0.5
"$reference_host" render "$out/in.wav" "$out/debian-render.wav" "${settings[@]}" --plugin "$reference_bundle"
# The same gains through the Debian build's TANU.lv2 and this machine's lv2apply.
lv2_settings=(-c lowShelfGain 4.5 -c bell3500Gain -3)
mkdir -p "$out/debian-lv2"
cp -R "$reference_lv2" "$out/debian-lv2/TANU.lv2"
LV2_PATH="$out/debian-lv2" lv2apply -i "$out/in.wav" -o "$out/debian-lv2-render.wav" "${lv2_settings[@]}" urn:pellruna:tanu \
    || die "lv2apply through the Debian build's TANU.lv2 failed"
version=$(tree_version "$tree")

# The checks themselves are release/in-root/run-checks.sh: inside the run root for amd64, here with
# every program started through qemu-user for arm64.
status=0
# The test programs read their reference files from the path of the tree they were built in, /tanu/src.
if [ "$arch" = amd64 ]; then
    log "running the checks in the $PORTABLE_SUITE $arch run root"
    in_root "$run_root" "$REPO_ROOT:$REPO_ROOT:ro" "$REPO_ROOT:/tanu/src:ro" "$out:$out" \
        "$(dirname "$bundle"):$(dirname "$bundle"):ro" \
        "$(dirname "$host"):$(dirname "$host"):ro" "$lv2:$lv2:ro" -- \
        bash /tanu/src/release/in-root/run-checks.sh "" "$out" "$tree" "$bundle" "$host" "$version" /usr/bin/sox \
        "$lv2" /usr/bin "${#settings[@]}" "${settings[@]}" "${#lv2_settings[@]}" "${lv2_settings[@]}" "${curves[@]}" || status=1
else
    log "running the checks through qemu-user against the $PORTABLE_SUITE $arch run root"
    # shellcheck source=/dev/null # the root's own release file
    echo "in $(. "$run_root/etc/os-release"; echo "$PRETTY_NAME") under $(qemu-aarch64-static --version | head -n1), glibc $(basename "$run_root"/lib/"$triplet"/libc-*.so .so | sed 's/libc-//')"
    mkdir -p "$run_root/tanu"
    ln -sfn "$REPO_ROOT" "$run_root/tanu/src"
    env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 QEMU_LD_PREFIX="$run_root" \
        bash "$REPO_ROOT/release/in-root/run-checks.sh" qemu-aarch64-static "$out" "$tree" "$bundle" "$host" "$version" \
        "$run_root/usr/bin/sox" "$lv2" "$run_root/usr/bin" "${#settings[@]}" "${settings[@]}" \
        "${#lv2_settings[@]}" "${lv2_settings[@]}" "${curves[@]}" || status=1
fi

# The response table against the Debian build's, frequency by frequency and curve by curve.
if [ -f "$out/response.csv" ]; then
    if ! awk -F, 'NR == FNR { for (i = 1; i <= NF; i++) ref[FNR, i] = $i; rows = FNR; next }
              FNR == 1 { next }
              { for (i = 1; i <= NF; i++) { d = $i - ref[FNR, i]; if (d < 0) d = -d; if (d > worst) worst = d }
                n++ }
              END { printf "response: %d frequencies x %d curves, largest difference from the Debian build %.6f dB\n",
                           n, NF - 1, worst;
                    exit !(n == rows - 1 && n > 0 && worst <= 0.01) }' \
            "$out/debian-response.csv" "$out/response.csv"; then
        log "FAILED: the response differs from the Debian build's by more than 0.01 dB"
        status=1
    fi
else
    status=1
fi
# The peak of one render minus another.
peak_difference() {
    sox -m -v 1 "$1" -v -1 "$2" -n stat 2>&1 \
        | awk '/^(Maximum|Minimum) amplitude:/ { v = $3 < 0 ? -$3 : $3; if (v > p) p = v } END { print p + 0 }'
}
# compare_render <label> <render> <the Debian build's>
compare_render() {
    if [ -f "$2" ]; then
        local peak; peak=$(peak_difference "$2" "$3")
        echo "$1: the largest sample difference from the Debian build is $peak"
        awk -v p="$peak" 'BEGIN { exit !(p != "" && p + 0 < 1e-4) }' \
            || { log "FAILED: $1's file differs from the Debian build's"; status=1; }
    else
        status=1
    fi
}
compare_render render "$out/render.wav" "$out/debian-render.wav"
compare_render "lv2apply render" "$out/lv2-render.wav" "$out/debian-lv2-render.wav"

[ $status -eq 0 ] && log "the $arch binaries load, process, save, restore, unload, scan and render on $PORTABLE_SUITE, and TANU.lv2 loads and renders there"
exit $status
