#!/usr/bin/env bash
# The whole check of the tarballs in one command, as users get them: builds the release packages
# (release/package.sh: the Debian 12 Release tree build/package, the portable trees for x86-64 and
# ARM64, and the packages, into build/portable-dist), then unpacks each tarball and tests what it holds
# where its users run it (release/test-in-old-root.sh: the x86-64 one in a Debian 11 root, the ARM64 one
# under qemu-user against an arm64 Debian 11 root), against the Debian build's response and renders:
# the VST3 bundle, tanu-host and the tarball's TANU.lv2, whose module must be for the tarball's machine
# and whose description must be the other tarball's.
# Usage: release/test-portable.sh
# Needs root (the builds and the checks run in chroots). How long it takes: release/README.md.
set -euo pipefail
umask 022
# shellcheck source=release/roots.sh
. "$(dirname "$0")/roots.sh"
help_requested "$@"

[ "$(id -u)" -eq 0 ] || die "the portable builds and checks run in chroots and need root"
dist="$BUILD_DIR/portable-dist"
rm -rf "$dist"
"$REPO_ROOT/release/package.sh" --out "$dist"

version=$(tree_version "$PACKAGE_TREE")
machines=()
for arch in "${PORTABLE_ARCHS[@]}"; do machines+=("$(portable_machine "$arch")"); done
status=0
for arch in "${PORTABLE_ARCHS[@]}"; do
    machine=$(portable_machine "$arch")
    unpacked="$dist/unpacked-$machine"
    mkdir -p "$unpacked"
    tar -xzf "$dist/tanu-$version-linux-$machine.tar.gz" -C "$unpacked"
    top="$unpacked/tanu-$version-linux-$machine"
    for m in "${machines[@]}"; do
        [ -f "$top/TANU.vst3/Contents/$m-linux/TANU.so" ] || { log "FAILED: the $machine tarball's bundle has no $m module"; status=1; }
    done
    lv2_machine=$(readelf --file-header "$top/TANU.lv2/TANU.so" 2>/dev/null | sed -n 's/^ *Machine: *//p')
    case $machine:$lv2_machine in
        x86_64:*X86-64* | aarch64:AArch64) ;;
        *) log "FAILED: the $machine tarball's TANU.lv2/TANU.so is for '${lv2_machine:-nothing}'"; status=1 ;;
    esac
    log "testing the unpacked $machine tarball"
    "$REPO_ROOT/release/test-in-old-root.sh" --arch "$arch" --reference "$PACKAGE_TREE" \
        --bundle "$top/TANU.vst3" --host "$top/tanu-host" --lv2 "$top/TANU.lv2" || status=1
done
# One bundle in both tarballs, so that either serves a ~/.vst3 shared by both machines.
diff -r "$dist/unpacked-x86_64/tanu-$version-linux-x86_64/TANU.vst3" \
        "$dist/unpacked-aarch64/tanu-$version-linux-aarch64/TANU.vst3" > /dev/null \
    || { log "FAILED: the two tarballs hold different bundles"; status=1; }
# TANU.lv2 differs only in its module: the description was written at build time, not by loading it.
for f in manifest.ttl TANU.ttl; do
    cmp "$dist/unpacked-x86_64/tanu-$version-linux-x86_64/TANU.lv2/$f" \
        "$dist/unpacked-aarch64/tanu-$version-linux-aarch64/TANU.lv2/$f" \
        || { log "FAILED: the two tarballs' TANU.lv2/$f differ"; status=1; }
done

[ $status -eq 0 ] && log "both tarballs pass: $(cd "$dist" && printf '%s ' tanu-*.tar.gz)"
exit $status
