#!/usr/bin/env bash
# Builds the tarball's modules (TANU.vst3's and TANU.lv2's TANU.so) and tanu-host so that they load
# on any Linux with glibc 2.31 or later:
# inside a Debian 11 root (release/roots.sh), with the C++ runtime, libgcc, libpng, libjpeg
# and zlib linked in statically, so that the binaries need nothing but glibc, libfreetype.so.6
# and libfontconfig.so.1. Then checks them (release/check-binaries.sh).
# Usage: release/build-portable.sh [--arch amd64|arm64]
#   (default)     build into build/portable-amd64
#   --arch arm64  cross-build the ARM64 binaries into build/portable-arm64, with bullseye's cross
#                 compiler in the amd64 build root
# The tree is a Release tree like the Debian build's (the same layout, the debug files under debug/),
# so release/package.sh --portable takes the tarball's binaries from it.
# Compiles run under nice with TANU_JOBS at a time (default 2); the root and its cmake are made once
# and kept in the cache.
set -euo pipefail
umask 022
# shellcheck source=release/roots.sh
. "$(dirname "$0")/roots.sh"
help_requested "$@"

[ "$(id -u)" -eq 0 ] || die "the portable build runs in a chroot and needs root"
arch=amd64
while [ $# -gt 0 ]; do
    case $1 in
        --arch) [ $# -ge 2 ] || die "--arch needs amd64 or arm64"; arch=$2; shift 2 ;;
        *) die "unknown argument '$1' (see $0 --help)" ;;
    esac
done
triplet=$(portable_triplet "$arch")
ensure_packages "${PACKAGE_PACKAGES[@]}"
export_release_date
juce=$("$REPO_ROOT/scripts/lib/get-juce.sh")
root=$(portable_root build "$arch")
portable_cmake "$root"
portable_static_libs "$root" "$arch"

tree=$(portable_tree "$arch")
mkdir -p "$BUILD_DIR"

# The tree is configured with the tests, so that release/test-in-old-root.sh builds the VST3 test host
# and the host-level tests from the same objects; only the two shipped targets are built here. The
# SDK's validator is not built in the root (the Debian build's tests run it on the same sources).
# The PIC archives (portable_static_libs) come first on the linker's path, a directory where ld finds
# only archives, so the framework's -lz takes zlib's; libpng, libjpeg and the zlib libpng asks for are
# named as archives directly (the cache entries pkg-config's search would fill).
libdir=/opt/tanu-static
static_flags="-static-libstdc++ -static-libgcc -L$libdir"

# CCACHE_DISABLE=1 (as release/reproducible.sh sets it) compiles everything afresh here too.
use_ccache=ON
[ "${CCACHE_DISABLE:-0}" = 0 ] || use_ccache=OFF

# A cross build names its target and its compilers; pkg-config reads the target's .pc files only.
# The test programs it builds run through qemu-user (the root's libraries for the target are where
# its loader looks). The bundle's moduleinfo.json is written by loading the module, which the build
# machine cannot do; the amd64 build's describes the same classes, which the arm64 module's own
# factory gives the test host in release/test-in-old-root.sh.
# GCC fuses a multiply and an add into one instruction wherever arm64 offers it (x86-64 has none in
# its base instruction set), which rounds once instead of twice: the arm64 module then turned the
# host's 0.5 into a gain a hair below 0 dB (shown as "-0.00"), saved gains set to 1.5 and -0.5 as
# values a hair away from them, and rendered up to 2e-4 away from the x86-64 build. Without
# contraction it computes what the x86-64 build computes.
cross=()
pkg_config_libdir=""
if [ "$arch" != amd64 ]; then
    ensure_packages qemu-user-static
    # Copied only when it differs: a build beside this one may be running it.
    cmp -s /usr/bin/qemu-aarch64-static "$root/usr/bin/qemu-aarch64-static" || cp /usr/bin/qemu-aarch64-static "$root/usr/bin/"
    cross=(-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="${triplet%%-*}"
        -DCMAKE_C_COMPILER="$triplet-gcc" -DCMAKE_CXX_COMPILER="$triplet-g++"
        -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/bin/qemu-aarch64-static -DTANU_VST3_MANIFEST=OFF
        -DCMAKE_C_FLAGS=-ffp-contract=off -DCMAKE_CXX_FLAGS=-ffp-contract=off)
    pkg_config_libdir="/usr/lib/$triplet/pkgconfig:/usr/share/pkgconfig"
fi

log "building both modules and tanu-host in the $PORTABLE_SUITE $arch root into ${tree#"$REPO_ROOT"/}"
in_build_root "$root" "$arch" "$juce" -- SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" \
    bash "$(path_in_root "$REPO_ROOT/release/in-root/build-portable-tree.sh")" \
    "${tree#"$REPO_ROOT"/}" "${TANU_JOBS:-2}" "$static_flags" "$libdir" "$use_ccache" "$pkg_config_libdir" \
    "$PORTABLE_JUCE_PARENT/$(basename "$juce")" "${cross[@]}" \
    || die "the portable build failed"

"$REPO_ROOT/release/check-binaries.sh" "$tree"

# What the root held, beside the binaries it built: two builds whose bytes differ name the packages
# that changed between their roots (release/reproducible.sh compares these lists first).
# shellcheck disable=SC2016 # the format is dpkg-query's, not the shell's
chroot "$root" dpkg-query -W -f='${Package}:${Architecture} ${Version}\n' | LC_ALL=C sort > "$tree/build-root-packages.txt"
