#!/usr/bin/env bash
# Builds the release packages into dist/:
#   tanu_<version>-1_amd64.deb            the bundle in /usr/lib/vst3, tanu-host, its manual page, docs
#   tanu-<version>-linux-x86_64.tar.gz    the bundle, tanu-host, the licence and INSTALL
#   tanu-<version>-linux-x86_64-debug.tar.gz   the separate debug files, named by build ID
#
#   scripts/package.sh                    configure and build a Release tree of its own (build/package)
#   scripts/package.sh --build-dir DIR    package an already built Release tree (as CI does)
#   scripts/package.sh --out DIR          write the packages there instead of dist/
#
# Every file gets the release's time (SOURCE_DATE_EPOCH), root ownership and fixed permissions, and
# every archive lists its files in sorted order, so packages of one commit are byte-identical.
set -euo pipefail
# What the packages hold never depends on the caller's umask.
umask 022
REPO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$REPO_ROOT/scripts/lib.sh"

build_dir=""
out_dir="$REPO_ROOT/dist"
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir) build_dir=$(cd "$2" && pwd); shift 2 ;;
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
debug_file() { local id; id=$(build_id "$1"); echo "$build_dir/debug/.build-id/${id:0:2}/${id:2}.debug"; }
for b in "$bundle/Contents/x86_64-linux/TANU.so" "$host"; do
    readelf --sections "$b" | grep -q '\.debug_info' && die "$b is not stripped (is $build_dir a Release tree?)"
    [ -f "$(debug_file "$b")" ] || die "the debug file of $b is missing: $(debug_file "$b")"
done

# The README states the oldest glibc the binaries need and the libraries they link; both must be true
# of what ships.
glibc=$(objdump -T "$bundle/Contents/x86_64-linux/TANU.so" "$host" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -n1)
grep -q "newest glibc symbol version the binaries use is $glibc " "$REPO_ROOT/README.md" \
    || die "the README does not give $glibc as the newest glibc symbol version the binaries use"
grep -q "with glibc ${glibc#GLIBC_} or later" "$REPO_ROOT/README.md" || die "the README does not say glibc ${glibc#GLIBC_} or later"
needed() { objdump -p "$1" | awk '$1 == "NEEDED" { print $2 }' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'; }
for b in "$bundle/Contents/x86_64-linux/TANU.so" "$host"; do
    line="- \`$(basename "$b")\` links: $(needed "$b")"
    grep -qxF -- "$line" "$REPO_ROOT/README.md" || die "the README lacks the line: $line"
done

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
# The tarball, and the debug files beside it.
tar_name="tanu-$version-linux-x86_64"
tdir="$work/$tar_name"
mkdir -p "$tdir"
copy_tree "$bundle" "$tdir/TANU.vst3"
install -m 0755 "$host" "$tdir/tanu-host"
install -m 0644 "$REPO_ROOT/LICENSE" "$tdir/LICENSE"
sed -e "s/@VERSION@/$version/" -e "s/@GLIBC@/${glibc#GLIBC_}/" "$REPO_ROOT/packaging/INSTALL" > "$tdir/INSTALL"
chmod 0644 "$tdir/INSTALL"
set_times "$tdir"

make_tarball() { # <output> <directory> <entry>
    tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --format=gnu \
        -C "$2" -cf - "$3" | gzip -9n > "$1"
}
make_tarball "$out_dir/$tar_name.tar.gz" "$work" "$tar_name"

ddir="$work/debug/usr/lib/debug"
mkdir -p "$ddir/.build-id"
for b in "$bundle/Contents/x86_64-linux/TANU.so" "$host"; do
    f=$(debug_file "$b")
    mkdir -p "$ddir/.build-id/$(basename "$(dirname "$f")")"
    install -m 0644 "$f" "$ddir/.build-id/$(basename "$(dirname "$f")")/$(basename "$f")"
done
find "$ddir" -type d -exec chmod 0755 {} +
set_times "$work/debug"
make_tarball "$out_dir/$tar_name-debug.tar.gz" "$work/debug" usr

#---------------------------------------------------------------------------------------------------
log "lintian on $(basename "$deb")"
lintian --fail-on error,warning --info "$deb" >&2 || die "lintian reports errors or warnings"

log "built (glibc ${glibc#GLIBC_} or later):"
(cd "$out_dir" && sha256sum "$(basename "$deb")" "$tar_name.tar.gz" "$tar_name-debug.tar.gz")
