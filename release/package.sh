#!/usr/bin/env bash
# Builds the release packages into dist/:
#   tanu_<version>-1_amd64.deb            the VST3 bundle in /usr/lib/vst3, TANU.lv2 in /usr/lib/lv2,
#                                         tanu-host, its manual page, the README with its pictures,
#                                         the changelog and the licences; tanu (the program) with its
#                                         manual page, desktop entry and icon
#   tanu-<version>-linux-x86_64.tar.gz    the portable VST3 bundle (x86-64 and ARM64 modules), the
#                                         x86-64 TANU.lv2, tanu-host and tanu, the licence and INSTALL
#   tanu-<version>-linux-aarch64.tar.gz   the same VST3 bundle with the ARM64 TANU.lv2, tanu-host and
#                                         tanu
#   tanu-<version>-linux-<machine>-debug.tar.gz   the separate debug files of each machine's binaries
#                                         (x86_64: the Debian package's and the tarball's), by build ID
#   tanu-<version>-windows-x64.zip        the Windows bundle (release/build-windows.sh), the licence
#                                         and INSTALL.txt; -debug.zip beside it, the module's debug file
# The Debian package holds the Debian 12 build, linked with Debian's libraries. The tarballs hold the
# portable builds (release/build-portable.sh), which load on any Linux with glibc 2.31 or later; both
# carry the one VST3 bundle with a module for each machine, since a host takes the one it runs on.
# An LV2 bundle names one binary for all machines, so each tarball's TANU.lv2 holds its machine's
# module; its description (the .ttl files, configured at build time) is the same in every build.
#
# Usage: release/package.sh [--build-dir DIR] [--portable DIR]... [--windows DIR] [--out DIR] [--update-docs]
#   (no option)        build everything itself: a Release tree (build/package), the portable trees
#                      (build/portable-amd64, build/portable-arm64) and the Windows tree (build/windows)
#   --build-dir DIR    package an already built Release tree (as CI does); without --portable, only
#                      the Debian package is made
#   --portable DIR     a portable tree for the tarballs, given once for each machine
#   --windows DIR      a Windows tree (release/build-windows.sh) for the Windows zip
#   --out DIR          write the packages there instead of dist/
#   --update-docs      rewrite the binaries' block in release/README.md from the binaries it packages
#                      (the Debian package's part, and the tarballs' part when it makes them)
#
# Before it packages anything it checks the binaries: stripped, each with its debug file; the
# portable ones with release/check-binaries.sh; README.md's floor sentences (glibc 2.35 for the
# Debian package, 2.31 for the tarballs) and the generated block in release/README.md (the newest
# glibc symbol version and the NEEDED list of each binary) true of what ships. The README the Debian
# package carries must link nothing the package lacks and name no version but the project's
# (release/check-packaged-readme.sh).
#
# Every file gets the release's time (SOURCE_DATE_EPOCH), root ownership and fixed permissions, and
# every archive lists its files in sorted order, so packages of one commit are byte-identical.
set -euo pipefail
# What the packages hold never depends on the caller's umask.
umask 022
# shellcheck source=release/roots.sh
. "$(dirname "$0")/roots.sh"
help_requested "$@"

build_dir=""
portable_dirs=()
windows_dir=""
out_dir="$REPO_ROOT/dist"
update_docs=0
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir) build_dir=$(cd "$2" && pwd); shift 2 ;;
        --portable) portable_dirs+=("$(cd "$2" && pwd)"); shift 2 ;;
        --windows) windows_dir=$(cd "$2" && pwd); shift 2 ;;
        --out) mkdir -p "$2"; out_dir=$(cd "$2" && pwd); shift 2 ;;
        --update-docs) update_docs=1; shift ;;
        *) die "unknown argument '$1' (see $0 --help)" ;;
    esac
done

ensure_packages "${BUILD_PACKAGES[@]}" "${HOST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

export_release_date

if [ -z "$build_dir" ]; then
    setup_ccache
    # What ships is compiled in this build directory or taken from ccache only for a compile in the
    # same one: with the directory left out of its key, ccache hands over an object compiled in any
    # tree (build/release, another clone), whose debug information names that tree, and the
    # binaries' build IDs then depend on what the cache held.
    unset CCACHE_NOHASHDIR
    export CCACHE_HASHDIR=1
    build_dir=$PACKAGE_TREE
    # Further cmake arguments, split at spaces (release/reproducible.sh turns ccache off with them).
    read -ra extra_cmake_args <<< "${TANU_PACKAGE_CMAKE_ARGS:-}"
    configure_and_build "$build_dir" Release TANU_VST3 TANU_LV2 tanu-host TANU_Standalone -- \
        -DTANU_BUILD_TESTS=OFF -DTANU_BUILD_BENCHMARKS=OFF "${extra_cmake_args[@]}"
    if [ ${#portable_dirs[@]} -eq 0 ]; then
        for arch in "${PORTABLE_ARCHS[@]}"; do
            "$REPO_ROOT/release/build-portable.sh" --arch "$arch"
            portable_dirs+=("$(portable_tree "$arch")")
        done
    fi
    if [ -z "$windows_dir" ]; then
        "$REPO_ROOT/release/build-windows.sh" --no-validator >/dev/null
        windows_dir="$BUILD_DIR/windows"
    fi
fi

# The one version: the CMake project's, as the configured tree recorded it.
version=$(tree_version "$build_dir")
[ -n "$version" ] || die "$build_dir is not a configured TANU tree"
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build_dir/CMakeCache.txt" || die "$build_dir is not a Release tree"
deb_version="$version-1"
changelog_version=$(sed -n '1s/^tanu (\([^)]*\)).*/\1/p' "$REPO_ROOT/packaging/changelog")
[ "$changelog_version" = "$deb_version" ] \
    || die "packaging/changelog starts with $changelog_version, but the project is $version (expected $deb_version)"

bundle=$(tree_bundle "$build_dir")
module=$(bundle_module "$bundle")
lv2_bundle=$(tree_lv2_bundle "$build_dir")
lv2_module=$lv2_bundle/TANU.so
host=$(tree_host "$build_dir")
program=$(tree_program "$build_dir")
[ -f "$module" ] || die "no built bundle at $bundle"
[ -f "$lv2_module" ] || die "no built TANU.lv2 at $lv2_bundle (is $build_dir configured with -DTANU_LV2=OFF?)"
[ -x "$host" ] || die "no built tanu-host at $host"
[ -x "$program" ] || die "no built tanu at $program"
host_version=$("$host" --version)
[ "$host_version" = "tanu-host $version" ] || die "tanu-host reports '$host_version', the project is $version"
program_version=$("$program" --version)
[ "$program_version" = "tanu $version" ] || die "tanu reports '$program_version', the project is $version"

build_id() { readelf --notes "$1" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p'; }
debug_file() { # <binary> <tree>
    local id; id=$(build_id "$1"); echo "$2/debug/.build-id/${id:0:2}/${id:2}.debug"; }
check_release_binary() { # <binary> <tree>
    readelf --sections "$1" | grep -q '\.debug_info' && die "$1 is not stripped (is $2 a Release tree?)"
    [ -f "$(debug_file "$1" "$2")" ] || die "the debug file of $1 is missing: $(debug_file "$1" "$2")"
}
for b in "$module" "$lv2_module" "$host" "$program"; do
    check_release_binary "$b" "$build_dir"
done
# Both modules export their format's entry points and nothing else.
for b in "$bundle" "$lv2_bundle"; do
    "$REPO_ROOT/tests/bundle/check-module-binary.sh" "$b" "$build_dir/debug" >&2 || die "the module in $b fails its check"
done
# The description TANU.lv2 carries beside its module, which every build configures alike.
lv2_ttl_files=(manifest.ttl TANU.ttl)
for f in "${lv2_ttl_files[@]}"; do
    [ -f "$lv2_bundle/$f" ] || die "TANU.lv2 in $build_dir has no $f"
done

# README.md tells users the oldest glibc each package needs; release/README.md gives each binary's
# newest glibc symbol version and NEEDED list, in a block this script writes (--update-docs). All of
# it must be true of what ships.
newest_glibc() { elf_versions "$@" | grep '^GLIBC_[0-9]' | tail -n1; }
readme_has() { grep -qF -- "$1" "$REPO_ROOT/README.md" || die "README.md lacks: $1"; }
glibc=$(newest_glibc "$module" "$lv2_module" "$host" "$program")
readme_has "glibc ${glibc#GLIBC_} or later (Debian 12"

# The portable trees, one for each machine, each checked for what lets it load on other distributions
# before it ships.
machines=()
for arch in "${PORTABLE_ARCHS[@]}"; do machines+=("$(portable_machine "$arch")"); done
declare -A portable=()
for dir in "${portable_dirs[@]}"; do
    [ "$(tree_version "$dir")" = "$version" ] \
        || die "$dir is not a portable tree of version $version"
    machine=$(basename "$(find "$(tree_bundle "$dir")/Contents" -mindepth 1 -maxdepth 1 \
                              -name '*-linux' | head -n1)" -linux)
    [[ " ${machines[*]} " == *" $machine "* ]] || die "$dir holds no portable bundle for any of: ${machines[*]}"
    [ -z "${portable[$machine]:-}" ] || die "two portable trees for $machine: ${portable[$machine]} and $dir"
    portable[$machine]=$dir
    # release/check-binaries.sh also holds the module to being stripped with its debug file beside it.
    "$REPO_ROOT/release/check-binaries.sh" "$dir" >&2 || die "the portable binaries in $dir fail their check"
    check_release_binary "$(tree_host "$dir")" "$dir"
    # The .ttl files are written from templates at configure time, never by loading the module, so the
    # ARM64 build's describe the plug-in exactly as the x86-64 and Debian builds' do.
    for f in "${lv2_ttl_files[@]}"; do
        cmp -s "$lv2_bundle/$f" "$(tree_lv2_bundle "$dir")/$f" \
            || die "TANU.lv2/$f of the $machine portable build differs from the Debian build's"
    done
    check_release_binary "$(tree_program "$dir")" "$dir"
done
if [ ${#portable[@]} -gt 0 ]; then
    for machine in "${machines[@]}"; do
        [ -n "${portable[$machine]:-}" ] || die "no portable tree for $machine: the tarballs carry both machines' modules"
    done
    pmodule() { bundle_module "$(tree_bundle "${portable[$1]}")" "$1"; }
    plv2() { tree_lv2_bundle "${portable[$1]}"; }
    phost() { tree_host "${portable[$1]}"; }
    pprogram() { tree_program "${portable[$1]}"; }
    # The glibc the tarballs were built against, which release/check-binaries.sh holds them to.
    tarball_glibc=$(sed -n 's/^GLIBC_FLOOR=//p' "$REPO_ROOT/release/check-binaries.sh")
    readme_has "glibc $tarball_glibc or later, on 64-bit x86"
fi

# The block in release/README.md: a part for the Debian package and one for the tarballs, each
# generated from the binaries. A run without portable trees checks (or rewrites) the first part only.
docs="$REPO_ROOT/release/README.md"
block_start='<!-- binaries: generated by release/package.sh, do not edit -->'
block_end='<!-- end binaries -->'
binaries_part() { # <title> <label> <binary> [<label> <binary>]...
    local title=$1 files=() labels=() i; shift
    while [ $# -gt 0 ]; do labels+=("$1"); files+=("$2"); shift 2; done
    printf '%s need glibc symbol versions up to %s and link:\n\n' "$title" "$(newest_glibc "${files[@]}")"
    for i in "${!files[@]}"; do
        printf -- '- %s: %s\n' "${labels[$i]}" "$(elf_needed "${files[$i]}" | paste -sd ' ')"
    done
}
deb_part=$(binaries_part "The Debian package's binaries" "\`TANU.so\`" "$module" "\`TANU.lv2/TANU.so\`" "$lv2_module" \
    "\`tanu-host\`" "$host" "\`tanu\`" "$program")
tarballs_title="The tarballs' binaries"
if [ ${#portable[@]} -gt 0 ]; then
    tarball_binaries=()
    for machine in "${machines[@]}"; do
        tarball_binaries+=("\`$machine-linux/TANU.so\`" "$(pmodule "$machine")"
            "\`TANU.lv2/TANU.so\` ($machine)" "$(plv2 "$machine")/TANU.so" "\`tanu-host\` ($machine)" "$(phost "$machine")"
            "\`tanu\` ($machine)" "$(pprogram "$machine")")
    done
    tarballs_part=$(binaries_part "$tarballs_title" "${tarball_binaries[@]}")
fi
# The block as release/README.md has it, without its marker lines; and one of its parts.
documented_block() { awk -v s="$block_start" -v e="$block_end" '$0 == e { inside = 0 } inside { print } $0 == s { inside = 1 }' "$docs"; }
documented_part() { # <deb|tarballs>
    documented_block | awk -v want="$1" -v t="$tarballs_title" 'index($0, t) == 1 { part = "tarballs" }
        (part == "tarballs") == (want == "tarballs") { print }' | sed '/./,$!d'
}
[ "$(grep -cxF -e "$block_start" -e "$block_end" "$docs")" = 2 ] || die "$docs lacks the lines $block_start and $block_end"
if [ $update_docs = 1 ]; then
    new_block=$deb_part
    kept_tarballs_part=${tarballs_part:-$(documented_part tarballs)}
    [ -z "$kept_tarballs_part" ] || new_block+=$'\n\n'$kept_tarballs_part
    block=$new_block awk -v s="$block_start" -v e="$block_end" \
        '$0 == s { print; print ENVIRON["block"]; skip = 1; next } $0 == e { skip = 0 } !skip { print }' "$docs" > "$docs.new"
    mv "$docs.new" "$docs"
    log "rewrote the binaries' block in $docs"
fi
[ "$(documented_part deb)" = "$deb_part" ] \
    || die "the binaries' block in $docs does not describe the Debian package's binaries (release/package.sh --update-docs rewrites it); they are:
$deb_part"
[ -z "${tarballs_part:-}" ] || [ "$(documented_part tarballs)" = "$tarballs_part" ] \
    || die "the binaries' block in $docs does not describe the tarballs' binaries (release/package.sh --update-docs rewrites it); they are:
$tarballs_part"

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
mkdir -p "$pkg/DEBIAN" "$pkg/usr/lib/vst3" "$pkg/usr/lib/lv2" "$pkg/usr/bin" "$pkg/usr/share/man/man1" "$doc"
copy_tree "$bundle" "$pkg/usr/lib/vst3/TANU.vst3"
copy_tree "$lv2_bundle" "$pkg/usr/lib/lv2/TANU.lv2"
install -m 0755 "$host" "$pkg/usr/bin/tanu-host"
sed "s/@VERSION@/$version/" "$REPO_ROOT/packaging/tanu-host.1" | gzip -9n > "$pkg/usr/share/man/man1/tanu-host.1.gz"
# The program, with its manual page, its desktop entry and its icon (composed from the window's
# pictures by scripts/make-artwork.sh).
install -m 0755 "$program" "$pkg/usr/bin/tanu"
sed "s/@VERSION@/$version/" "$REPO_ROOT/packaging/tanu.1" | gzip -9n > "$pkg/usr/share/man/man1/tanu.1.gz"
install -D -m 0644 "$REPO_ROOT/packaging/tanu.desktop" "$pkg/usr/share/applications/tanu.desktop"
install -D -m 0644 "$REPO_ROOT/packaging/tanu.png" "$pkg/usr/share/icons/hicolor/128x128/apps/tanu.png"
install -m 0644 "$REPO_ROOT/README.md" "$doc/README.md"
gzip -9n < "$REPO_ROOT/packaging/changelog" > "$doc/changelog.Debian.gz"
mkdir -p "$pkg/usr/share/lintian/overrides"
install -m 0644 "$REPO_ROOT/packaging/lintian-overrides" "$pkg/usr/share/lintian/overrides/tanu"
{
    cat "$REPO_ROOT/packaging/copyright.in"
    sed -e 's/^[[:space:]]*$/./' -e 's/^/ /' "$REPO_ROOT/LICENSE"
} > "$doc/copyright"
chmod 0644 "$doc"/*
# The pictures the README shows, at the place its links name beside it, as in the source tree.
mkdir -p "$doc/docs"
install -m 0644 "$REPO_ROOT"/docs/*.png "$doc/docs/"
# The README as users read it here: every link and picture in the package, the project's version.
"$REPO_ROOT/release/check-packaged-readme.sh" "$pkg" "$version" || exit 1

# The dependencies come from the binaries' own needs.
mkdir -p "$work/shlibs/debian"
printf 'Source: tanu\n\nPackage: tanu\nArchitecture: amd64\n' > "$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O -e"$(bundle_module "$pkg/usr/lib/vst3/TANU.vst3")" \
              -e"$pkg/usr/lib/lv2/TANU.lv2/TANU.so" -e"$pkg/usr/bin/tanu-host" -e"$pkg/usr/bin/tanu" 2>"$work/shlibdeps.err") \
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
    copy_tree "$(tree_bundle "${portable[x86_64]}")" "$pbundle"
    mkdir -p "$pbundle/Contents/aarch64-linux"
    install -m 0644 "$(pmodule aarch64)" "$pbundle/Contents/aarch64-linux/TANU.so"
    [ -f "$pbundle/Contents/Resources/moduleinfo.json" ] || die "the x86-64 portable bundle has no moduleinfo.json"
    for machine in "${machines[@]}"; do
        tar_name="tanu-$version-linux-$machine"
        tdir="$work/$tar_name"
        mkdir -p "$tdir"
        cp -R "$pbundle" "$tdir/TANU.vst3"
        copy_tree "$(plv2 "$machine")" "$tdir/TANU.lv2"
        install -m 0755 "$(phost "$machine")" "$tdir/tanu-host"
        install -m 0755 "$(pprogram "$machine")" "$tdir/tanu"
        install -m 0644 "$REPO_ROOT/LICENSE" "$tdir/LICENSE"
        sed -e "s/@VERSION@/$version/" -e "s/@MACHINE@/$machine/" -e "s/@GLIBC@/$tarball_glibc/" \
            "$REPO_ROOT/packaging/INSTALL" > "$tdir/INSTALL"
        chmod 0644 "$tdir/INSTALL"
        set_times "$tdir"
        make_tarball "$out_dir/$tar_name.tar.gz" "$work" "$tar_name"

        # The debug files of what runs on this machine, the Debian package's binaries with the x86-64 ones.
        binaries=("$(pmodule "$machine")" "$(plv2 "$machine")/TANU.so" "$(phost "$machine")" "$(pprogram "$machine")")
        [ "$machine" != x86_64 ] || binaries+=("$module" "$lv2_module" "$host" "$program")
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

# The Windows zip, and its debug file beside it.
if [ -n "$windows_dir" ]; then
    [ "$(tree_version "$windows_dir")" = "$version" ] || die "$windows_dir is not a Windows tree of version $version"
    while IFS= read -r z; do built+=("$(basename "$z")"); done \
        < <("$REPO_ROOT/release/windows/make-zip.sh" "$windows_dir" "$out_dir")
fi

log "built (the Debian package: glibc ${glibc#GLIBC_} or later${tarball_glibc:+; the tarballs: glibc $tarball_glibc or later}):"
(cd "$out_dir" && sha256sum "${built[@]}")
