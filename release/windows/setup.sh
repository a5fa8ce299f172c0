# The Windows cross build's set-up, shared by release/build-windows.sh and release/test-windows.sh.
# Sourced after scripts/lib/common.sh, not run. Everything it fetches or builds goes into the cache
# once, is checked as the framework's source is (apt verifies every file against the archive's
# signed index), and is made again only when its recipe changes.
# shellcheck shell=bash

# A failure inside a function whose output a caller takes with $(...) stops the script too.
shopt -s inherit_errexit

# shellcheck disable=SC2034 # read by the scripts that source this file
{
WINDOWS_DIR="$REPO_ROOT/release/windows"
WINDOWS_TREE="$BUILD_DIR/windows"
WINDOWS_MACHINE=x86_64-w64-mingw32
}

# mingw-w64 12's headers and import libraries, from Debian trixie (Debian 12's 10.0.0 lacks the
# Direct2D 1.3 headers the framework includes, and its UI Automation headers do not compile as C++).
MINGW_W64_VERSION=12.0.0-5
# The image libraries the framework's PNG and JPEG code links with, built static from Debian 12's
# own source packages (Debian's framework source carries neither).
LIBPNG_SOURCE_VERSION=1.6.39-2+deb12u5
LIBJPEG_SOURCE_VERSION=1:2.1.5-2
# The VST3 SDK whose validator is cross-built, as scripts/lib/get-validator.sh builds the Linux one.
VST3SDK_DEB_VERSION=3.7.10.14+~4.13.3-4

# wine64 is not on PATH in Debian 12; the binary lives here.
WINE=/usr/lib/wine/wine64
WINEPREFIX_DIR="$TANU_CACHE/wine-windows"

# shellcheck disable=SC2034 # read by the scripts that source this file
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
    binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine64 wine xvfb xauth dpkg-dev cmake ccache
    ca-certificates debian-archive-keyring patch zip unzip python3 python3-pil)

# A private apt configuration, beside the framework's, that knows trixie's binary packages (only the
# architecture-independent mingw-w64 headers are taken from it, and only unpacked, never installed)
# and Debian 12's source packages. The system's apt state and sources stay as they are.
WINDOWS_APT_DIR="$TANU_CACHE/apt-windows"
windows_apt_options() {
    local d="$WINDOWS_APT_DIR"
    printf '%s\n' -o "Dir::State=$d" -o "Dir::State::Lists=$d/lists" -o "Dir::Cache=$d" \
        -o "Dir::Etc::SourceList=$d/etc/sources.list" -o "Dir::Etc::SourceParts=$d/etc/none" \
        -o "Dir::Etc::Preferences=$d/etc/none/preferences" -o "Dir::Etc::PreferencesParts=$d/etc/none" \
        -o Dir::State::status=/var/lib/dpkg/status -o APT::Architectures::=amd64
}
windows_apt() {
    local options
    mapfile -t options < <(windows_apt_options)
    apt-get "${options[@]}" "$@"
}
windows_apt_update() {
    local d="$WINDOWS_APT_DIR" mirror
    [ -f "$d/.updated" ] && return 0
    mirror=$(debian_mirror) || die "cannot find the Debian archive in this machine's apt configuration"
    mkdir -p "$d/lists/partial" "$d/archives/partial" "$d/etc/none"
    {
        echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main"
        echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main"
    } > "$d/etc/sources.list"
    log "reading trixie's package index and Debian 12's source index through a private apt configuration"
    windows_apt update -qq || die "apt-get update for the Windows build's sources failed"
    touch "$d/.updated"
}

# The unpacked mingw-w64 12 headers and libraries; prints the folder that holds include/ and lib/.
mingw_w64_sysroot() {
    local home="$TANU_CACHE/mingw-w64-$MINGW_W64_VERSION"
    if [ ! -f "$home/.tanu-ready" ]; then
        windows_apt_update
        local work="$home.tmp" deb
        rm -rf "$work"; mkdir -p "$work/debs" "$work/root"
        log "downloading trixie's mingw-w64 $MINGW_W64_VERSION headers"
        (cd "$work/debs" && windows_apt download -qq "mingw-w64-x86-64-dev=$MINGW_W64_VERSION" \
            "mingw-w64-common=$MINGW_W64_VERSION") >&2 || die "apt-get download of mingw-w64 $MINGW_W64_VERSION failed"
        for deb in "$work/debs"/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
        # The headers are links into share/mingw-w64, so the whole usr folder is kept.
        [ -f "$work/root/usr/x86_64-w64-mingw32/include/d2d1_3.h" ] || die "mingw-w64 $MINGW_W64_VERSION has no d2d1_3.h"
        rm -rf "$home"; mv "$work/root/usr" "$home"; rm -rf "$work"
        touch "$home/.tanu-ready"
    fi
    echo "$home/x86_64-w64-mingw32"
}

# The toolchain file's inputs for a configure: the compilers, the v12 headers after GCC's own, and
# the static image libraries. Writes and prints the toolchain file.
windows_toolchain_file() {
    local sysroot=$1 static=$2 out="$TANU_CACHE/mingw-w64-toolchain.cmake"
    local gcc_dir="/usr/lib/gcc/$WINDOWS_MACHINE/12-posix"
    [ -d "$gcc_dir/include" ] || die "GCC's MinGW include folder $gcc_dir/include is missing"
    sed -e "s|@SYSROOT@|$sysroot|g" -e "s|@STATIC@|$static|g" -e "s|@GCC_DIR@|$gcc_dir|g" \
        -e "s|@SHIM@|$WINDOWS_DIR/include|g" \
        "$WINDOWS_DIR/toolchain.cmake.in" > "$out.tmp"
    mv "$out.tmp" "$out"
    echo "$out"
}

# zlib (Debian's MinGW build) and static libpng and libjpeg-turbo from Debian 12's sources, built
# with the toolchain; prints the folder that holds their include/ and lib/.
windows_static_libs() {
    local sysroot=$1
    local recipe
    # Made again when a version, the toolchain or this recipe (its number, raised with any change
    # below) changes.
    recipe=$(printf '%s\n' 2 "$LIBPNG_SOURCE_VERSION" "$LIBJPEG_SOURCE_VERSION" "$MINGW_W64_VERSION" \
        "$(sha256sum < "$WINDOWS_DIR/toolchain.cmake.in")" | sha256sum | cut -c1-12)
    local home="$TANU_CACHE/mingw-static-$recipe"
    if [ ! -f "$home/.tanu-ready" ]; then
        windows_apt_update
        local work="$home.tmp" toolchain
        rm -rf "$work"; mkdir -p "$work/src" "$work/prefix/include" "$work/prefix/lib"
        log "downloading Debian 12's libpng1.6=$LIBPNG_SOURCE_VERSION and libjpeg-turbo=$LIBJPEG_SOURCE_VERSION sources"
        (cd "$work/src" && windows_apt source -qq "libpng1.6=$LIBPNG_SOURCE_VERSION" \
            "libjpeg-turbo=$LIBJPEG_SOURCE_VERSION") >&2 || die "apt-get source of the image libraries failed"
        toolchain=$(windows_toolchain_file "$sysroot" "$work/prefix")
        cp /usr/$WINDOWS_MACHINE/include/zlib.h /usr/$WINDOWS_MACHINE/include/zconf.h "$work/prefix/include/"
        cp /usr/$WINDOWS_MACHINE/lib/libz.a "$work/prefix/lib/"
        local png jpeg
        png=$(find "$work/src" -maxdepth 1 -type d -name 'libpng1.6-*' | head -n 1)
        jpeg=$(find "$work/src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)
        if [ -z "$png" ] || [ -z "$jpeg" ]; then die "the image libraries' sources did not unpack"; fi
        log "building static libpng and libjpeg for Windows"
        # libjpeg-turbo writes its build's date into the library (and so into the module) unless
        # BUILD names it: the Debian version does, so the bytes never depend on the day.
        cmake -S "$png" -B "$work/build-png" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
            -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_HARDWARE_OPTIMIZATIONS=ON \
            -DZLIB_INCLUDE_DIR="$work/prefix/include" -DZLIB_LIBRARY="$work/prefix/lib/libz.a" \
            -DCMAKE_INSTALL_PREFIX="$work/prefix" -DSKIP_INSTALL_EXECUTABLES=ON -DSKIP_INSTALL_FILES=ON >&2
        cmake --build "$work/build-png" --parallel "$(parallel_jobs)" --target install >&2
        cmake -S "$jpeg" -B "$work/build-jpeg" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
            -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DCMAKE_SYSTEM_PROCESSOR=AMD64 \
            -DBUILD="debian-${LIBJPEG_SOURCE_VERSION#*:}" \
            -DCMAKE_INSTALL_PREFIX="$work/prefix" >&2
        cmake --build "$work/build-jpeg" --parallel "$(parallel_jobs)" --target jpeg-static >&2
        cp "$work/build-jpeg/libjpeg.a" "$work/prefix/lib/libjpeg.a"
        # The framework defines JPEG_INTERNALS, which asks for jpegint.h beside the public headers.
        cp "$jpeg"/jpeglib.h "$jpeg"/jmorecfg.h "$jpeg"/jerror.h "$jpeg"/jpegint.h "$work/build-jpeg/jconfig.h" \
            "$work/prefix/include/"
        [ -f "$work/build-jpeg/jconfigint.h" ] && cp "$work/build-jpeg/jconfigint.h" "$work/prefix/include/"
        rm -rf "$home"; mv "$work/prefix" "$home"; rm -rf "$work"
        touch "$home/.tanu-ready"
    fi
    echo "$home"
}

# The framework for the Windows build: a copy of the Linux tree (scripts/lib/get-juce.sh's, with
# patches/juce) with patches/juce/windows applied on top, so the Linux tree's bytes never move.
# Prints the copy's path. It is made again whenever the Linux tree or the Windows series changes.
windows_framework() {
    local linux_tree=$1 series="$REPO_ROOT/patches/juce/windows"
    local revision want p
    revision=$(cat "$linux_tree/.tanu-debian-version")
    # The Linux tree carries exactly patches/juce's queue (get-juce.sh saw to it), so the two series
    # and their patches say what the copy must hold.
    want=$( { while read -r p; do sha256sum < "$REPO_ROOT/patches/juce/$p"; done < <(tanu_queue)
              cat "$series/series"
              while read -r p; do [ -n "$p" ] && sha256sum < "$series/$p"; done < <(grep -v '^#' "$series/series"); } \
            | sha256sum | cut -d' ' -f1)
    local tree="$TANU_CACHE/juce-windows-$revision"
    if [ "$(cat "$tree/.tanu-windows-patches" 2>/dev/null)" != "$want" ]; then
        log "copying the framework for the Windows build and applying patches/juce/windows"
        rm -rf "$tree.tmp"
        cp -a "$linux_tree" "$tree.tmp"
        while read -r p; do
            [ -n "$p" ] || continue
            patch -p1 -f -s --fuzz=0 --no-backup-if-mismatch -d "$tree.tmp" -i "$series/$p" >&2 \
                || die "patches/juce/windows/$p does not apply to the framework"
        done < <(grep -v '^#' "$series/series")
        echo "$want" > "$tree.tmp/.tanu-windows-patches"
        rm -rf "$tree"; mv "$tree.tmp" "$tree"
    fi
    echo "$tree"
}

# A private Wine prefix, made headless once.
windows_wineprefix() {
    export WINEPREFIX="$WINEPREFIX_DIR" WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
    if [ ! -f "$WINEPREFIX/.tanu-ready" ]; then
        log "making the Wine prefix $WINEPREFIX"
        rm -rf "$WINEPREFIX"
        xvfb-run -a "$WINE" wineboot --init >&2 || die "wineboot failed"
        "${WINE%64}server" -w 2>/dev/null || /usr/lib/wine/wineserver -w
        touch "$WINEPREFIX/.tanu-ready"
    fi
}

# The VST3 SDK's validator, cross-built for Windows from Debian trixie's vst3sdk source as
# scripts/lib/get-validator.sh builds the Linux one; prints the path of validator.exe.
windows_validator() {
    local toolchain=$1
    local upstream=${VST3SDK_DEB_VERSION%-*}
    local home="$TANU_CACHE/vst3-validator-windows-$VST3SDK_DEB_VERSION"
    if [ ! -f "$home/.tanu-ready" ]; then
        trixie_apt_update
        local work="$TANU_CACHE/vst3sdk-windows.tmp" component
        rm -rf "$work"; mkdir -p "$work/download" "$work/src"
        log "downloading vst3sdk=$VST3SDK_DEB_VERSION"
        # The archive serves the orig tarballs but not the .dsc or the Debian diff (see get-validator.sh).
        (cd "$work/download" && trixie_apt source --download-only -qq "vst3sdk=$VST3SDK_DEB_VERSION") >&2 \
            || log "apt-get source reported errors (expected for the .dsc and the Debian diff); checking the tarballs"
        declare -A folders=([base]=base [cmake]=cmake [pluginterfaces]=pluginterfaces
                            [public-sdk]=public.sdk [vstgui4]=vstgui4)
        tar -xzf "$work/download/vst3sdk_${upstream}.orig.tar.gz" -C "$work/src" --strip-components=1 \
            || die "the main vst3sdk tarball did not arrive"
        for component in "${!folders[@]}"; do
            mkdir -p "$work/src/${folders[$component]}"
            tar -xzf "$work/download/vst3sdk_${upstream}.orig-${component}.tar.gz" \
                -C "$work/src/${folders[$component]}" --strip-components=1 \
                || die "the vst3sdk tarball '$component' did not arrive"
        done
        rm -rf "$work/src/public.sdk/samples/vst-hosting/"{editorhost,audiohost,inspectorapp}
        # The SDK's top CMakeLists reads the platform before project(), when a cross build has not
        # yet set it: it is read again after.
        sed -i 's/^smtg_setup_platform_toolset()$/set(SMTG_LINUX FALSE CACHE INTERNAL "")\nsmtg_detect_platform()\n&/' \
            "$work/src/CMakeLists.txt"
        grep -q '^smtg_detect_platform()$' "$work/src/CMakeLists.txt" || die "the vst3sdk's CMakeLists.txt has changed"
        # The validator's main is wmain, and it takes the runtimes in as the module does.
        printf '%s\n' 'if(TARGET validator)' \
            '    target_link_options(validator PRIVATE -municode -static -static-libgcc -static-libstdc++)' \
            'endif()' >> "$work/src/CMakeLists.txt"
        log "building the VST3 validator for Windows"
        cmake -S "$work/src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
            -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF \
            -DSMTG_ADD_VST3_UTILITIES=OFF -DSMTG_RUN_VST_VALIDATOR=OFF -DSMTG_CREATE_MODULE_INFO=OFF >&2 \
            || die "configuring the VST3 SDK for Windows failed"
        cmake --build "$work/build" --target validator --parallel "$(parallel_jobs)" >&2 \
            || die "building the validator for Windows failed"
        local built
        built=$(find "$work/build" -type f -name validator.exe | head -n 1)
        [ -n "$built" ] || die "the Windows validator was not built"
        rm -rf "$home"; mkdir -p "$home"
        cp "$built" "$home/validator.exe"
        rm -rf "$work"
        touch "$home/.tanu-ready"
    fi
    echo "$home/validator.exe"
}
