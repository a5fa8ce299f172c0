# Debian 11 ("bullseye") roots for the portable build and its checks, and scripts/lib/common.sh,
# for the scripts in release/. Sourced, not run. The programs that run inside a root are files in
# release/in-root, run from this checkout as the root sees it (/tanu/src).
# shellcheck shell=bash
# shellcheck source=scripts/lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/common.sh"
#
# The tarball's binaries are built against bullseye's glibc 2.31, so they load on every distribution
# with that glibc or a later one. Two roots per architecture, made once with debootstrap from this
# machine's own Debian archive and kept in the cache:
#   build  the compiler, the -dev packages and the static libraries the binaries link. It is always
#          an amd64 system: for arm64 it holds bullseye's cross compiler and the arm64 -dev packages
#          beside it (multiarch), so nothing is compiled under emulation;
#   run    what a desktop has and nothing more: glibc, GCC 10's libstdc++, freetype, fontconfig, X11
#          client libraries (no libjpeg, no compiler), where the tarball is tested. The arm64 one is
#          only unpacked (configuring it would need an emulated chroot) and its programs run through
#          qemu-user pointed at it (release/test-in-old-root.sh).

PORTABLE_SUITE=bullseye
PORTABLE_DIR="$TANU_CACHE/portable"
# The architectures the tarballs are built for, as Debian names them.
# shellcheck disable=SC2034 # read by the scripts that source this file
PORTABLE_ARCHS=(amd64 arm64)

# What the build root holds: the compiler, the framework's -dev libraries, the LV2 headers, the test
# programs' own needs, and quilt, with which the configure step checks that the framework tree
# carries TANU's queue. The LV2 headers are the same for every architecture, so the arm64 cross
# build takes them from this list too.
PORTABLE_BUILD_PACKAGES=(build-essential pkg-config dpkg-dev patch quilt ccache file
    libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev libxcursor-dev libxext-dev
    libxinerama-dev libxrandr-dev libxrender-dev libxtst-dev libpng-dev libjpeg-dev zlib1g-dev
    lv2-dev libgtest-dev libgmock-dev libasound2-dev)
# What the run root adds to a minimal system: the libraries a desktop has, sox to read the files
# tanu-host writes, lilv-utils, an LV2 host of the distribution's own (lv2info, lv2apply) to load
# TANU.lv2 with, and the ALSA library tanu links. Nothing here may pull in libjpeg.
PORTABLE_RUN_PACKAGES=(libfreetype6 libfontconfig1 libx11-6 fonts-dejavu-core sox lilv-utils libasound2)
# What an arm64 build root adds: the cross compiler and, as arm64 packages, every library the
# binaries and the test programs link.
PORTABLE_CROSS_PACKAGES=(crossbuild-essential-arm64
    libfreetype-dev:arm64 libfontconfig1-dev:arm64 libx11-dev:arm64 libxcomposite-dev:arm64
    libxcursor-dev:arm64 libxext-dev:arm64 libxinerama-dev:arm64 libxrandr-dev:arm64
    libxrender-dev:arm64 libxtst-dev:arm64 libpng-dev:arm64 libjpeg-dev:arm64 zlib1g-dev:arm64
    libgtest-dev:arm64 libgmock-dev:arm64 libasound2-dev:arm64)

# portable_triplet <amd64|arm64>: the GNU triplet of Debian's multiarch paths and cross tools.
portable_triplet() {
    case $1 in
        amd64) echo x86_64-linux-gnu ;;
        arm64) echo aarch64-linux-gnu ;;
        *) die "no portable build for the architecture '$1'" ;;
    esac
}

# portable_machine <amd64|arm64>: the machine's name as uname -m and the bundle's folders give it.
portable_machine() {
    local triplet
    triplet=$(portable_triplet "$1") || return 1
    echo "${triplet%%-*}"
}

# portable_root <build|run> <amd64|arm64>: prints the root's path, making it first if need be.
portable_root() {
    local kind=$1 arch=$2 dir pkgs cross=() want mirror deb root_arch=amd64 foreign=() debs="$PORTABLE_DIR/debs"
    dir="$PORTABLE_DIR/$PORTABLE_SUITE-$arch-$kind"
    portable_triplet "$arch" > /dev/null
    if [ "$kind" = build ]; then
        pkgs=("${PORTABLE_BUILD_PACKAGES[@]}")
        [ "$arch" = amd64 ] || cross=("${PORTABLE_CROSS_PACKAGES[@]}")
    else
        pkgs=("${PORTABLE_RUN_PACKAGES[@]}")
    fi
    want=$(printf '%s\n' "$PORTABLE_SUITE" "$arch" "${pkgs[@]}" "${cross[@]}" | sha256sum | cut -d' ' -f1)
    if [ "$(cat "$dir/.tanu-root" 2>/dev/null)" = "$want" ]; then
        echo "$dir"
        return 0
    fi
    ensure_packages debootstrap debian-archive-keyring
    mirror=$(debian_mirror) || die "cannot find the Debian archive in this machine's apt configuration"
    rm -rf "$dir.tmp"
    log "making the $PORTABLE_SUITE $arch $kind root (debootstrap)"
    # Unpacking and configuring is the costly part; it yields to the compiles of everybody else.
    # A build root is an amd64 system whatever it builds for; a run root has its machine's
    # architecture. One of another architecture than this machine's is made with --foreign, which
    # fetches every package but unpacks only the essential ones; the rest are unpacked after it,
    # nothing configured: all that programs run through qemu-user need of a root is its loader,
    # libraries, configuration files and fonts.
    if [ "$kind" = run ] && [ "$arch" != amd64 ]; then
        ensure_packages qemu-user-static
        root_arch=$arch foreign=(--foreign) debs="$PORTABLE_DIR/debs-$arch"
    fi
    mkdir -p "$debs"
    nice -n 19 debootstrap --variant=minbase --arch="$root_arch" "${foreign[@]}" \
        --keyring=/usr/share/keyrings/debian-archive-keyring.gpg --cache-dir="$debs" \
        --include="$(IFS=,; echo "${pkgs[*]}")" "$PORTABLE_SUITE" "$dir.tmp" "$mirror" >&2 \
        || die "debootstrap of the $PORTABLE_SUITE $arch $kind root failed (log: $dir.tmp/debootstrap/debootstrap.log)"
    if [ ${#foreign[@]} -gt 0 ]; then
        for deb in "$dir.tmp"/var/cache/apt/archives/*.deb; do
            dpkg-deb --extract "$deb" "$dir.tmp" || die "unpacking $deb failed"
        done
    fi
    if [ ${#cross[@]} -gt 0 ]; then
        in_root "$dir.tmp" "$REPO_ROOT:$ROOT_SOURCE_DIR:ro" -- \
            bash "$(path_in_root "$REPO_ROOT/release/in-root/add-cross-packages.sh")" "$arch" "${cross[@]}" >&2 \
            || die "installing the $arch cross compiler and libraries into the $PORTABLE_SUITE root failed"
    fi
    echo "$want" > "$dir.tmp/.tanu-root"
    rm -rf "$dir"
    mv "$dir.tmp" "$dir"
    echo "$dir"
}

# Bullseye's cmake (3.18) is older than the project and the framework need (3.22). The build root
# runs the cmake of the Debian build instead, Debian 12's own 3.25.1 binary package, with the Debian
# 12 libraries it links (glibc's loader included) copied beside it under /opt/cmake and found through
# its RPATH, so it needs nothing of the root and the root's programs nothing of it. cmake only drives
# the build: the compiler, linker, headers and libraries all stay bullseye's, and
# release/check-binaries.sh shows that nothing newer reached the binaries. (Building Debian 12's cmake
# source package inside the root instead costs some 20 CPU minutes once; on a shared 2-core machine
# that is hours of wall time for a program that only writes Makefiles.)

# This checkout as the programs in a root see it, and the path there of one of its files:
# path_in_root <path in this checkout>.
ROOT_SOURCE_DIR=/tanu/src
path_in_root() { echo "$ROOT_SOURCE_DIR/${1#"$REPO_ROOT"/}"; }

# in_root <root> <mount spec...> -- <command...>: runs a command in the root, as root, in a mount
# namespace of its own, so every mount made for it (the proc file system, /dev, and each
# "host-path:root-path[:ro]" spec) vanishes with the command however it ends. Nothing from the
# caller's environment reaches the command except what is set here.
in_root() {
    local root=$1; shift
    local specs=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do specs+=("$1"); shift; done
    [ "${1:-}" = "--" ] && shift
    # shellcheck disable=SC2016 # the variables are the inner shell's
    unshare --mount --propagation private -- bash -euc '
        root=$1; n=$2; shift 2
        mount -t proc proc "$root/proc"
        mount --bind /dev "$root/dev"
        for ((i = 0; i < n; i++)); do
            IFS=: read -r from to mode <<< "$1"; shift
            mkdir -p "$root$to"
            mount --bind "$from" "$root$to"
            [ "$mode" != ro ] || mount -o remount,bind,ro "$root$to"
        done
        exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
            PATH=/opt/cmake/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
    ' in_root "$root" "${#specs[@]}" "${specs[@]}" "$@"
}

# The framework's place inside a build root: under a cache folder of its own name, as on this
# machine. Every configure asks scripts/lib/get-juce.sh to bring the tree it was given up to date, and the
# script finds that tree by its name in the cache folder (anywhere else it would fetch a copy of its
# own into the root).
PORTABLE_JUCE_PARENT=/tanu/cache

# in_build_root <build root> <arch> <framework tree> -- <command...>: runs the command in the build
# root with this checkout at $ROOT_SOURCE_DIR, the framework read-only where the configure step expects it,
# and the root's own ccache (a different compiler from the Debian build's, nothing to share with it),
# compiling at the lowest priority. The command may start with VAR=value settings, as for env.
in_build_root() {
    local root=$1 arch=$2 juce=$3 ccache_dir="$TANU_CACHE/ccache-$PORTABLE_SUITE-$2"
    shift 3
    [ "${1:-}" = "--" ] && shift
    mkdir -p "$ccache_dir"
    in_root "$root" "$REPO_ROOT:$ROOT_SOURCE_DIR" "$juce:$PORTABLE_JUCE_PARENT/$(basename "$juce"):ro" \
        "$ccache_dir:/tanu/ccache" -- \
        CCACHE_DIR=/tanu/ccache CCACHE_BASEDIR=/tanu CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=2G nice -n 19 env "$@"
}

# portable_cmake <build root>: puts this machine's cmake into <root>/opt/cmake, once per version.
portable_cmake() {
    local root=$1 cmake version lib
    ensure_packages cmake patchelf
    cmake=$(command -v cmake)
    version=$(dpkg-query -W -f='${Version}' cmake)
    [ -x "$root/opt/cmake/bin/cmake" ] && [ "$(cat "$root/opt/cmake/.version" 2>/dev/null)" = "$version" ] && return 0
    log "copying cmake $version and its libraries into $(basename "$root")"
    rm -rf "$root/opt/cmake"
    mkdir -p "$root/opt/cmake/bin" "$root/opt/cmake/lib" "$root/opt/cmake/share"
    cp "$cmake" "$root/opt/cmake/bin/cmake"
    cp -R /usr/share/cmake-"$(cmake --version | sed -n '1s/.* \([0-9]*\.[0-9]*\).*/\1/p')" "$root/opt/cmake/share/"
    for lib in $(ldd "$cmake" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'); do
        cp -L "$lib" "$root/opt/cmake/lib/"
    done
    # RPATH rather than RUNPATH: it also serves the libraries' own dependencies.
    patchelf --set-interpreter /opt/cmake/lib/ld-linux-x86-64.so.2 --force-rpath --set-rpath /opt/cmake/lib \
        "$root/opt/cmake/bin/cmake"
    echo "$version" > "$root/opt/cmake/.version"
}

# Debian's static zlib, libpng and libjpeg are not built as position-independent code, so they cannot
# go into a shared object. portable_static_libs <build root> <amd64|arm64> builds them once from
# bullseye's own source packages, the versions whose headers the root has, with -fPIC, into
# <root>/opt/tanu-static, with the root's compiler for that architecture. libjpeg and libpng are built
# without their SIMD code (libpng's NEON filters on arm64): TANU decodes only its embedded PNG
# pictures. The archives are rebuilt when the sources or this recipe change.
portable_static_libs() {
    local root=$1 arch=$2 triplet prefix="" recipe d="$PORTABLE_DIR/apt-$PORTABLE_SUITE" src="$PORTABLE_DIR/static-sources" mirror want
    triplet=$(portable_triplet "$arch")
    [ "$arch" = amd64 ] || prefix="$triplet-"
    # The build machine's own packages name the sources: an arm64 root has the same versions twice.
    want=$(chroot "$root" dpkg-query -W -f="\${source:Package}=\${source:Version}\n" \
        zlib1g-dev:amd64 libpng-dev:amd64 libjpeg62-turbo-dev:amd64)
    recipe=$({ declare -f portable_static_libs; cat "$REPO_ROOT/release/in-root/build-static-libs.sh"; } | sha256sum | cut -d' ' -f1)
    [ "$(cat "$root/opt/tanu-static/.sources" 2>/dev/null)" = "$want $arch $recipe" ] && return 0
    if [ "$(cat "$src/.sources" 2>/dev/null)" != "$want" ]; then
        mirror=$(debian_mirror) || die "cannot find the Debian archive in this machine's apt configuration"
        mkdir -p "$d/lists/partial" "$d/archives/partial" "$d/etc/none"
        echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $PORTABLE_SUITE main" > "$d/etc/sources.list"
        local o=(-o Dir::State="$d" -o Dir::State::Lists="$d/lists" -o Dir::Cache="$d"
            -o Dir::Etc::SourceList="$d/etc/sources.list" -o Dir::Etc::SourceParts="$d/etc/none"
            -o Dir::State::status=/var/lib/dpkg/status)
        apt-get "${o[@]}" update -qq >&2 || die "apt-get update for $PORTABLE_SUITE sources failed"
        rm -rf "$src"; mkdir -p "$src"
        # shellcheck disable=SC2086 # $want lists one source package a word
        (cd "$src" && apt-get "${o[@]}" source --download-only -qq $want) >&2 || die "apt-get source $want failed"
        echo "$want" > "$src/.sources"
    fi
    log "building PIC archives of zlib, libpng and libjpeg inside $(basename "$root") (once)"
    in_root "$root" "$src:/tanu/static-sources:ro" "$REPO_ROOT:$ROOT_SOURCE_DIR:ro" -- \
        nice -n 19 bash "$(path_in_root "$REPO_ROOT/release/in-root/build-static-libs.sh")" "$prefix" \
        || die "building the static libraries inside $root failed"
    echo "$want $arch $recipe" > "$root/opt/tanu-static/.sources"
}
