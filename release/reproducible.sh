#!/usr/bin/env bash
# Shows that the release is reproducible: builds the packages of one commit twice, from two clones in
# two different directories, starting at two different times, with a different umask and time zone,
# and compares the VST3 and the LV2 TANU.so, tanu-host (the Debian build's and both portable builds'),
# the .deb and the tarballs byte for byte. It also checks that no path of either build (clone, build tree, framework,
# home) appears in any shipped binary or debug file. The portable builds run in a root where the
# clone is always /tanu/src, so their paths are the same by construction; the comparison still
# covers what they compile and link.
# Usage: release/reproducible.sh [--against TREE] [COMMIT]
#   COMMIT           the commit to build (default HEAD)
#   --against TREE   one fresh build, compared with the Release tree TREE
#                    and build/portable-amd64 and -arm64, already built from this checkout
#                    (packaged here)
# By default both builds compile everything without ccache (a cache would hand both the same objects):
# as long as two full builds of all three trees (the times are in release/README.md). REPRO_CCACHE=1 lets them use the shared caches: the compiles then come
# from them, and the comparison covers linking, stripping and packaging, while the path check still
# covers what the compiler wrote.
# The second build shares no cache, root or path with the first (nor with this machine's): it has a
# cache of its own under its directory, fetches the framework and makes its build roots afresh.
# The second build starts REPRO_DELAY seconds (default 120) after the first; both run side by side,
# each with TANU_JOBS compiles at a time (default 1).
set -euo pipefail
# shellcheck source=release/roots.sh
. "$(dirname "$0")/roots.sh"
help_requested "$@"

against=""
if [ "${1:-}" = "--against" ]; then
    against=$(cd "$2" && pwd)
    shift 2
fi
commit=$(git -C "$REPO_ROOT" rev-parse "${1:-HEAD}")
delay=${REPRO_DELAY:-120}
if [ "${REPRO_CCACHE:-0}" = 1 ]; then
    # ccache finds an object of another directory only below its base directory, the one above this
    # checkout: the builds go where it reaches.
    setup_ccache
    mkdir -p "$BUILD_DIR"
    top=$(mktemp -d "$BUILD_DIR/reproducible.XXXXXX")
else
    top=$(mktemp -d "${TMPDIR:-/tmp}/tanu-reproducible.XXXXXX")
fi
log "building $commit under $top"
one="$top/first" two="$top/second-build-elsewhere"
# clone_tree <build> <tree in this checkout>: the same tree in that build's clone.
clone_tree() { echo "$1/src/${2#"$REPO_ROOT"/}"; }

# With "own", the build shares nothing with the first one or with this machine's cache: the
# framework fetched and patched afresh, the build roots made afresh with debootstrap, an empty ccache.
build_once() { # <directory> <umask> <time zone> [own]
    local dir=$1 cache=()
    [ "${4:-}" != own ] || cache=(TANU_CACHE="$dir/cache")
    git clone -q "$REPO_ROOT" "$dir/src"
    git -C "$dir/src" checkout -q "$commit"
    (
        umask "$2"
        export TZ=$3 TANU_JOBS=${TANU_JOBS:-1}
        cd "$dir/src"
        if [ "${REPRO_CCACHE:-0}" = 1 ]; then
            env "${cache[@]}" ./release/package.sh --out "$dir/out"
        else
            env "${cache[@]}" CCACHE_DISABLE=1 TANU_PACKAGE_CMAKE_ARGS="-DTANU_USE_CCACHE=OFF" ./release/package.sh --out "$dir/out"
        fi
    ) > "$dir/build.log" 2>&1
}

mkdir -p "$one" "$two"
if [ -z "$against" ]; then
    build_once "$one" 022 UTC &
    first=$!
    sleep "$delay"
else
    if [ "$(git -C "$REPO_ROOT" rev-parse HEAD)" != "$commit" ] || ! git -C "$REPO_ROOT" diff --quiet HEAD; then
        die "--against needs a clean checkout of $commit"
    fi
fi
build_once "$two" 002 Pacific/Auckland own &
second=$!
[ -n "$against" ] || wait "$first" || { tail -n 30 "$one/build.log"; die "the first build failed"; }
wait "$second" || { tail -n 30 "$two/build.log"; die "the second build failed"; }

if [ -n "$against" ]; then
    # The existing tree stands in for the first build, laid out as a clone's build/package, and this
    # checkout's portable trees for its portable ones.
    mkdir -p "$(dirname "$(clone_tree "$one" "$PACKAGE_TREE")")"
    ln -s "$against" "$(clone_tree "$one" "$PACKAGE_TREE")"
    portable_args=()
    for arch in "${PORTABLE_ARCHS[@]}"; do
        tree=$(portable_tree "$arch")
        [ -d "$tree" ] || die "--against needs ${tree#"$REPO_ROOT"/} (release/build-portable.sh)"
        ln -s "$tree" "$(clone_tree "$one" "$tree")"
        portable_args+=(--portable "$tree")
    done
    "$REPO_ROOT/release/package.sh" --build-dir "$against" "${portable_args[@]}" --out "$one/out" > "$one/build.log" 2>&1 \
        || { tail -n 30 "$one/build.log"; die "packaging $against failed"; }
fi

status=0
compare() { # <label> <path in the first> <path in the second>
    local a b
    a=$(sha256sum < "$2" | cut -d' ' -f1)
    b=$(sha256sum < "$3" | cut -d' ' -f1)
    if [ "$a" = "$b" ]; then
        printf '%-36s identical  %s\n' "$1" "$a"
    else
        printf '%-36s DIFFERENT  %s  %s\n' "$1" "$a" "$b"
        status=1
    fi
}
# The modules and tanu-host of one tree, the first build's against the second's.
compare_tree() { # <tree in this checkout> <machine> <label of the module> <label of the LV2 module> <label of tanu-host>
    local a b
    a=$(clone_tree "$one" "$1") b=$(clone_tree "$two" "$1")
    compare "$3" "$(bundle_module "$(tree_bundle "$a")" "$2")" "$(bundle_module "$(tree_bundle "$b")" "$2")"
    compare "$4" "$(tree_lv2_bundle "$a")/TANU.so" "$(tree_lv2_bundle "$b")/TANU.so"
    compare "$5" "$(tree_host "$a")" "$(tree_host "$b")"
}
version=$(tree_version "$(clone_tree "$one" "$PACKAGE_TREE")")
# Each portable tree records what its build root held: a package that changed between the two roots
# is named first, as the likeliest reason for any difference below.
for arch in "${PORTABLE_ARCHS[@]}"; do
    a="$(clone_tree "$one" "$(portable_tree "$arch")")/build-root-packages.txt"
    b="$(clone_tree "$two" "$(portable_tree "$arch")")/build-root-packages.txt"
    if ! cmp -s "$a" "$b"; then
        printf 'the %s build roots differ:\n' "$arch"
        diff "$a" "$b" | sed -n 's/^[<>] //p' | sort | uniq -u | sed 's/^/  /'
    fi
done
compare_tree "$PACKAGE_TREE" x86_64 TANU.so TANU.lv2/TANU.so tanu-host
for arch in "${PORTABLE_ARCHS[@]}"; do
    machine=$(portable_machine "$arch")
    compare_tree "$(portable_tree "$arch")" "$machine" "$machine-linux/TANU.so" "TANU.lv2/TANU.so ($machine)" "tanu-host ($machine)"
done
packages=("tanu_${version}-1_amd64.deb")
for arch in "${PORTABLE_ARCHS[@]}"; do
    machine=$(portable_machine "$arch")
    packages+=("tanu-${version}-linux-$machine.tar.gz" "tanu-${version}-linux-$machine-debug.tar.gz")
done
for f in "${packages[@]}"; do
    compare "$f" "$one/out/$f" "$two/out/$f"
done

# No path of the machine that built it in anything that ships: unpack both packages and search.
for side in "$one" "$two"; do
    mkdir -p "$side/unpacked"
    dpkg-deb -x "$side/out/tanu_${version}-1_amd64.deb" "$side/unpacked/deb"
    for f in "${packages[@]:1}"; do
        tar -xzf "$side/out/$f" -C "$side/unpacked"
    done
done
for p in "$REPO_ROOT" "$one/src" "$two/src" "$(readlink -f "$(clone_tree "$one" "$PACKAGE_TREE")")" "$TANU_CACHE" "$two/cache" "$HOME"; do
    found=$(grep -rlaF "$p" "$one/unpacked" "$two/unpacked" || true)
    if [ -n "$found" ]; then
        printf 'the path %s appears in:\n%s\n' "$p" "$found"
        status=1
    fi
done
[ $status -eq 0 ] && echo "no build path in the packages or the debug files"

if [ $status -eq 0 ]; then
    rm -rf "$top"
else
    log "the builds differ; both trees are kept under $top (try diffoscope on the files above)"
fi
exit $status
