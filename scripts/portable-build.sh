#!/usr/bin/env bash
# Builds the tarball's TANU.so and tanu-host so that they load on any Linux with glibc 2.31 or later:
# inside a Debian 11 root (scripts/portable-roots.sh), with the C++ runtime, libgcc, libpng, libjpeg
# and zlib linked in statically, so that the binaries need nothing but glibc, libfreetype.so.6,
# libfontconfig.so.1 and (tanu-host) libX11.so.6. Then checks them (scripts/check-portable.sh).
#   scripts/portable-build.sh              build into build/portable-amd64
# The tree is a Release tree like the Debian build's (the same layout, the debug files under debug/),
# so scripts/package.sh --portable-dir takes the tarball's binaries from it.
# Compiles run under nice with TANU_JOBS at a time (default 2); the root and its cmake are made once
# and kept in the cache.
set -euo pipefail
umask 022
REPO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$REPO_ROOT/scripts/lib.sh"
. "$REPO_ROOT/scripts/portable-roots.sh"

[ "$(id -u)" -eq 0 ] || die "the portable build runs in a chroot and needs root"
[ $# -eq 0 ] || die "unknown argument '$1' (see the comment at the top of $0)"
ensure_packages "${PACKAGE_PACKAGES[@]}"

arch=amd64
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$REPO_ROOT/packaging/changelog" -S Timestamp)}"
juce=$("$REPO_ROOT/scripts/get-juce.sh")
root=$(portable_root build "$arch")
portable_cmake "$root"
portable_static_libs "$root"

# The root's own ccache (a different compiler from the Debian build's, so nothing to share with it).
ccache_dir="$TANU_CACHE/ccache-$PORTABLE_SUITE-$arch"
mkdir -p "$ccache_dir" "$REPO_ROOT/build"
tree="build/portable-$arch"

# The tree is configured with the tests, so that scripts/portable-check.sh builds the VST3 test host
# and the host-level tests from the same objects; only the two shipped targets are built here. The
# SDK's validator is not built in the root (the Debian build's tests run it on the same sources).
# The PIC archives (portable_static_libs) come first on the linker's path, a directory where ld finds
# only archives, so the framework's -lz takes zlib's; libpng, libjpeg and the zlib libpng asks for are
# named as archives directly (the cache entries pkg-config's search would fill).
libdir=/opt/tanu-static
static_flags="-static-libstdc++ -static-libgcc -L$libdir"

# CCACHE_DISABLE=1 (as scripts/reproducible.sh sets it) compiles everything afresh here too.
use_ccache=ON
[ "${CCACHE_DISABLE:-0}" = 0 ] || use_ccache=OFF

log "building TANU.so and tanu-host in the $PORTABLE_SUITE $arch root into $tree"
in_root "$root" "$REPO_ROOT:/tanu/src" "$juce:/tanu/juce:ro" "$ccache_dir:/tanu/ccache" -- \
    SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" CCACHE_DIR=/tanu/ccache CCACHE_BASEDIR=/tanu CCACHE_NOHASHDIR=1 \
    CCACHE_MAXSIZE=2G nice -n 19 bash -euc '
        tree=$1 jobs=$2 flags=$3 libdir=$4 use_ccache=$5
        cmake -S /tanu/src -B "/tanu/src/$tree" -DCMAKE_BUILD_TYPE=Release -DTANU_JUCE_DIR=/tanu/juce \
            -DTANU_USE_CCACHE="$use_ccache" \
            -DTANU_BUILD_TESTS=ON -DTANU_VST3_VALIDATOR=/tanu/no-validator -DTANU_BUILD_BENCHMARKS=OFF \
            -DCMAKE_MODULE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
            -DCMAKE_EXE_LINKER_FLAGS="$flags" \
            -Dpkgcfg_lib_JUCE_IMG_LINUX_DEPS_png16="$libdir/libpng16.a" \
            -Dpkgcfg_lib_JUCE_IMG_LINUX_DEPS_jpeg="$libdir/libjpeg.a" \
            -Dpkgcfg_lib_JUCE_IMG_LINUX_DEPS_z="$libdir/libz.a"
        cmake --build "/tanu/src/$tree" --parallel "$jobs" --target TANU_VST3
        cmake --build "/tanu/src/$tree" --parallel "$jobs" --target tanu-host
    ' portable-build "$tree" "${TANU_JOBS:-2}" "$static_flags" "$libdir" "$use_ccache" \
    || die "the portable build failed"

"$REPO_ROOT/scripts/check-portable.sh" "$REPO_ROOT/$tree"
