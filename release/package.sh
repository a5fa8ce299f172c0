#!/usr/bin/env bash
# Builds the release packages into dist/:
#   tanu_<version>-1_amd64.deb            the bundle in /usr/lib/vst3, tanu-host, its manual page, docs
#   tanu-<version>-linux-x86_64.tar.gz    the portable bundle (x86-64 and ARM64 modules), the x86-64
#                                         tanu-host, the licence and INSTALL
#   tanu-<version>-linux-aarch64.tar.gz   the same bundle with the ARM64 tanu-host
#   tanu-<version>-linux-<machine>-debug.tar.gz   the separate debug files of each machine's binaries
#                                         (x86_64: the Debian package's and the tarball's), by build ID
# The Debian package holds the Debian 12 build, linked with Debian's libraries. The tarballs hold the
# portable builds (release/build-portable.sh), which load on any Linux with glibc 2.31 or later; both
# carry the one bundle with a module for each machine, since a host takes the one it runs on.
#
#   release/package.sh                    build everything itself: a Release tree (build/package) and
#                                         the portable trees (build/portable-amd64, build/portable-arm64)
#   release/package.sh --build-dir DIR    package an already built Release tree (as CI does); without
#                                         --portable, only the Debian package is made
#   release/package.sh --portable DIR     a portable tree for the tarballs, given once for each machine
#   release/package.sh --out DIR          write the packages there instead of dist/
#
# Every file gets the release's time (SOURCE_DATE_EPOCH), root ownership and fixed permissions, and
# every archive lists its files in sorted order, so packages of one commit are byte-identical.
set -euo pipefail
# What the packages hold never depends on the caller's umask.
umask 022
REPO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$REPO_ROOT/scripts/lib/common.sh"
. "$REPO_ROOT/release/roots.sh"

build_dir=""
portable_dirs=()
out_dir="$REPO_ROOT/dist"
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir) build_dir=$(cd "$2" && pwd); shift 2 ;;
        --portable) portable_dirs+=("$(cd "$2" && pwd)"); shift 2 ;;
        --out) mkdir -p "$2"; out_dir=$(cd "$2" && pwd); shift 2 ;;
        *) die "unknown argument '$1' (see the comment at the top of $0)" ;;
    esac
done

ensure_packages "${BUILD_PACKAGES[@]}" "${HOST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

# The release's date (the changelog's head), for every timestamp in the packages and in the binaries.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$REPO_ROOT/packaging/changelog" -S Timestamp)}"

if [ -z "$build_dir" ]; then
    setup_ccache
    build_dir="$REPO_ROOT/build/package"
    configure_and_build "$build_dir" Release TANU_VST3 tanu-host -- \
        -DTANU_BUILD_TESTS=OFF -DTANU_BUILD_BENCHMARKS=OFF ${TANU_PACKAGE_CMAKE_ARGS:-}
    if [ ${#portable_dirs[@]} -eq 0 ]; then
        for arch in "${PORTABLE_ARCHS[@]}"; do
            "$REPO_ROOT/release/build-portable.sh" --arch "$arch"
            portable_dirs+=("$REPO_ROOT/build/portable-$arch")
        done
    fi
fi

# The one version: the CMake project's, as the configured tree recorded it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[ -n "$version" ] || die "$build_dir is not a configured TANU tree"
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build_dir/CMakeCache.txt" || die "$build_dir is not a Release tree"
deb_version="$version-1"
changelog_version=$(sed -n '1s/^tanu (\([^)]*\)).*/\1/p' "$REPO_ROOT/packaging/changelog")
[ "$changelog_version" = "$deb_version" ] \
    || die "packaging/changelog starts with $changelog_version, but the project is $version (expected $deb_version)"

bundle="$build_dir/TANU_artefacts/Release/VST3/TANU.vst3"
host="$build_dir/tools/host/tanu-host_artefacts/Release/tanu-host"
[ -f "$bundle/Contents/x86_64-linux/TANU.so" ] || die "no built bundle at $bundle"
[ -x "$host" ] || die "no built tanu-host at $host"
host_version=$("$host" --version)
[ "$host_version" = "tanu-host $version" ] || die "tanu-host reports '$host_version', the project is $version"

build_id() { readelf --notes "$1" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p'; }
debug_file() { # <binary> <tree>
    local id; id=$(build_id "$1"); echo "$2/debug/.build-id/${id:0:2}/${id:2}.debug"; }
check_release_binary() { # <binary> <tree>
    readelf --sections "$1" | grep -q '\.debug_info' && die "$1 is not stripped (is $2 a Release tree?)"
    [ -f "$(debug_file "$1" "$2")" ] || die "the debug file of $1 is missing: $(debug_file "$1" "$2")"
}
for b in "$bundle/Contents/x86_64-linux/TANU.so" "$host"; do
    check_release_binary "$b" "$build_dir"
done

# The README states the oldest glibc each package's binaries need and the libraries each links; all
# of it must be true of what ships.
newest_glibc() { elf_versions "$@" | grep '^GLIBC_[0-9]' | tail -n1; }
readme_has() { grep -qF -- "$1" "$REPO_ROOT/README.md" || die "the README lacks: $1"; }
readme_links() { # <how the README names the binary> <binary>
    local line="- $1 links: $(elf_needed "$2" | paste -sd ' ')"
    grep -qxF -- "$line" "$REPO_ROOT/README.md" || die "the README lacks the line: $line"
}
glibc=$(newest_glibc "$bundle/Contents/x86_64-linux/TANU.so" "$host")
readme_has "The newest glibc symbol version the Debian package's binaries use is $glibc,"
readme_has "glibc ${glibc#GLIBC_} or later (Debian 12"
readme_links '`TANU.so`' "$bundle/Contents/x86_64-linux/TANU.so"
readme_links '`tanu-host`' "$host"

# The portable trees, one for each machine, each checked for what lets it load on other distributions
# before it ships.
machines=()
for arch in "${PORTABLE_ARCHS[@]}"; do machines+=("$(portable_machine "$arch")"); done
declare -A portable=()
for dir in "${portable_dirs[@]}"; do
    [ "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")" = "$version" ] \
        || die "$dir is not a portable tree of version $version"
    machine=$(basename "$(find "$dir/TANU_artefacts/Release/VST3/TANU.vst3/Contents" -mindepth 1 -maxdepth 1 \
                              -name '*-linux' | head -n1)" -linux)
    [[ " ${machines[*]} " == *" $machine "* ]] || die "$dir holds no portable bundle for any of: ${machines[*]}"
    [ -z "${portable[$machine]:-}" ] || die "two portable trees for $machine: ${portable[$machine]} and $dir"
    portable[$machine]=$dir
    # release/check-binaries.sh also holds the module to being stripped with its debug file beside it.
    "$REPO_ROOT/release/check-binaries.sh" "$dir" >&2 || die "the portable binaries in $dir fail their check"
    check_release_binary "$dir/tools/host/tanu-host_artefacts/Release/tanu-host" "$dir"
done
if [ ${#portable[@]} -gt 0 ]; then
    for machine in "${machines[@]}"; do
        [ -n "${portable[$machine]:-}" ] || die "no portable tree for $machine: the tarballs carry both machines' modules"
    done
    pmodule() { echo "${portable[$1]}/TANU_artefacts/Release/VST3/TANU.vst3/Contents/$1-linux/TANU.so"; }
    phost() { echo "${portable[$1]}/tools/host/tanu-host_artefacts/Release/tanu-host"; }
    # The glibc the tarballs were built against, which release/check-binaries.sh holds them to.
    tarball_glibc=$(sed -n 's/^GLIBC_FLOOR=//p' "$REPO_ROOT/release/check-binaries.sh")
    readme_has "The newest glibc symbol version the tarballs' binaries use is $(newest_glibc \
        "$(pmodule x86_64)" "$(phost x86_64)" "$(pmodule aarch64)" "$(phost aarch64)"),"
    readme_has "glibc $tarball_glibc or later, on 64-bit x86"
    for machine in "${machines[@]}"; do
        readme_links "\`$machine-linux/TANU.so\`" "$(pmodule "$machine")"
        readme_links "\`tanu-host\` ($machine)" "$(phost "$machine")"
    done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Copies a tree with fixed permissions: directories and executables 0755, everything else 0644.
copy_tree() {
    cp -R --no-preserve=mode,ownership,timestamps "$1" "$2"
    find "$2" -type d -exec chmod 0755 {} +
    find "$2" -type f -exec chmod 0644 {} +
}
# Every directory 0755 whatever the umask, then every file the release's time.
set_times() {
    find "$1" -type d -exec chmod 0755 {} +
    find "$1" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
}

#---------------------------------------------------------------------------------------------------
# The Debian package.
pkg="$work/tanu_${deb_version}_amd64"
doc="$pkg/usr/share/doc/tanu"
mkdir -p "$pkg/DEBIAN" "$pkg/usr/lib/vst3" "$pkg/usr/bin" "$pkg/usr/share/man/man1" "$doc"
copy_tree "$bundle" "$pkg/usr/lib/vst3/TANU.vst3"
install -m 0755 "$host" "$pkg/usr/bin/tanu-host"
sed "s/@VERSION@/$version/" "$REPO_ROOT/packaging/tanu-host.1" | gzip -9n > "$pkg/usr/share/man/man1/tanu-host.1.gz"
install -m 0644 "$REPO_ROOT/README.md" "$doc/README.md"
gzip -9n < "$REPO_ROOT/packaging/changelog" > "$doc/changelog.Debian.gz"
mkdir -p "$pkg/usr/share/lintian/overrides"
install -m 0644 "$REPO_ROOT/packaging/lintian-overrides" "$pkg/usr/share/lintian/overrides/tanu"
{
    cat "$REPO_ROOT/packaging/copyright.in"
    sed -e 's/^[[:space:]]*$/./' -e 's/^/ /' "$REPO_ROOT/LICENSE"
} > "$doc/copyright"
chmod 0644 "$doc"/*

# The dependencies come from the binaries' own needs.
mkdir -p "$work/shlibs/debian"
printf 'Source: tanu\n\nPackage: tanu\nArchitecture: amd64\n' > "$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O -e"$pkg/usr/lib/vst3/TANU.vst3/Contents/x86_64-linux/TANU.so" \
              -e"$pkg/usr/bin/tanu-host" 2>"$work/shlibdeps.err") \
    || { cat "$work/shlibdeps.err" >&2; die "dpkg-shlibdeps failed"; }
depends=${depends#shlibs:Depends=}
[ -n "$depends" ] || die "dpkg-shlibdeps found no dependencies"

installed_size=$(du -sk --apparent-size --exclude=DEBIAN "$pkg" | cut -f1)
sed -e "s/@DEB_VERSION@/$deb_version/" -e "s/@INSTALLED_SIZE@/$installed_size/" -e "s/@DEPENDS@/$depends/" \
    "$REPO_ROOT/packaging/control.in" > "$pkg/DEBIAN/control"
(cd "$pkg" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) > "$pkg/DEBIAN/md5sums"
chmod 0644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"
set_times "$pkg"

mkdir -p "$out_dir"
deb="$out_dir/tanu_${deb_version}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >&2

#---------------------------------------------------------------------------------------------------
log "lintian on $(basename "$deb")"
lintian --fail-on error,warning --info "$deb" >&2 || die "lintian reports errors or warnings"
built=("$(basename "$deb")")

make_tarball() { # <output> <directory> <entry>
    tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --format=gnu \
        -C "$2" -cf - "$3" | gzip -9n > "$1"
}

#---------------------------------------------------------------------------------------------------
# The tarballs, and the debug files beside them.
if [ ${#portable[@]} -gt 0 ]; then
    # The one bundle: the x86-64 tree's, with its moduleinfo.json (written by loading that module; the
    # ARM64 module's factory describes the same classes), and the ARM64 module beside the x86-64 one.
    pbundle="$work/TANU.vst3"
    copy_tree "${portable[x86_64]}/TANU_artefacts/Release/VST3/TANU.vst3" "$pbundle"
    mkdir -p "$pbundle/Contents/aarch64-linux"
    install -m 0644 "$(pmodule aarch64)" "$pbundle/Contents/aarch64-linux/TANU.so"
    [ -f "$pbundle/Contents/Resources/moduleinfo.json" ] || die "the x86-64 portable bundle has no moduleinfo.json"
    for machine in "${machines[@]}"; do
        tar_name="tanu-$version-linux-$machine"
        tdir="$work/$tar_name"
        mkdir -p "$tdir"
        cp -R "$pbundle" "$tdir/TANU.vst3"
        install -m 0755 "$(phost "$machine")" "$tdir/tanu-host"
        install -m 0644 "$REPO_ROOT/LICENSE" "$tdir/LICENSE"
        sed -e "s/@VERSION@/$version/" -e "s/@MACHINE@/$machine/" -e "s/@GLIBC@/$tarball_glibc/" \
            "$REPO_ROOT/packaging/INSTALL" > "$tdir/INSTALL"
        chmod 0644 "$tdir/INSTALL"
        set_times "$tdir"
        make_tarball "$out_dir/$tar_name.tar.gz" "$work" "$tar_name"

        # The debug files of what runs on this machine, the Debian package's binaries with the x86-64 ones.
        binaries=("$(pmodule "$machine")" "$(phost "$machine")")
        [ "$machine" != x86_64 ] || binaries+=("$bundle/Contents/x86_64-linux/TANU.so" "$host")
        ddir="$work/debug-$machine/usr/lib/debug"
        mkdir -p "$ddir/.build-id"
        for b in "${binaries[@]}"; do
            f=$(debug_file "$b" "${portable[$machine]}")
            [ -f "$f" ] || f=$(debug_file "$b" "$build_dir")
            mkdir -p "$ddir/.build-id/$(basename "$(dirname "$f")")"
            install -m 0644 "$f" "$ddir/.build-id/$(basename "$(dirname "$f")")/$(basename "$f")"
        done
        find "$ddir" -type d -exec chmod 0755 {} +
        set_times "$work/debug-$machine"
        make_tarball "$out_dir/$tar_name-debug.tar.gz" "$work/debug-$machine" usr
        built+=("$tar_name.tar.gz" "$tar_name-debug.tar.gz")
    done
else
    log "no portable trees given (--portable): the tarballs are not made"
fi

log "built (the Debian package: glibc ${glibc#GLIBC_} or later${tarball_glibc:+; the tarballs: glibc $tarball_glibc or later}):"
(cd "$out_dir" && sha256sum "${built[@]}")
