# Shows that the release is reproducible: builds the packages of one commit twice, from two clones in
# two different directories, starting at two different times, with a different umask and time zone,
# and compares TANU.so, tanu-host (the Debian build's and both portable builds'), the .deb and the
# tarballs byte for byte. It also checks that no path of either build (clone, build tree, framework,
# home) appears in any shipped binary or debug file. The portable builds run in a root where the
# clone is always /tanu/src, so their paths are the same by construction; the comparison still
# covers what they compile and link.
#   release/reproducible.sh [COMMIT]            (default HEAD)
#   release/reproducible.sh --against TREE      one fresh build, compared with the Release tree TREE
#                                               and build/portable-amd64 and -arm64, already built
#                                               from this checkout (packaged here)
# By default both builds compile everything without ccache (a cache would hand both the same objects):
# as long as two full builds of all three trees (one cold build of the two portable trees alone took
# 34 minutes on two cores). REPRO_CCACHE=1 lets them use the shared caches: the compiles then come
# from them, and the comparison covers linking, stripping and packaging, while the path check still
# covers what the compiler wrote.
# The second build starts REPRO_DELAY seconds (default 120) after the first; both run side by side,
# each with TANU_JOBS compiles at a time (default 1).
set -euo pipefail
REPO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$REPO_ROOT/scripts/lib/common.sh"
. "$REPO_ROOT/release/roots.sh"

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
    mkdir -p "$REPO_ROOT/build"
    top=$(mktemp -d "$REPO_ROOT/build/reproducible.XXXXXX")
else
    top=$(mktemp -d "${TMPDIR:-/tmp}/tanu-reproducible.XXXXXX")
fi
log "building $commit under $top"

build_once() { # <directory> <umask> <time zone>
    local dir=$1
    git clone -q "$REPO_ROOT" "$dir/src"
    git -C "$dir/src" checkout -q "$commit"
    (
        umask "$2"
        export TZ=$3 TANU_JOBS=${TANU_JOBS:-1}
        cd "$dir/src"
        if [ "${REPRO_CCACHE:-0}" = 1 ]; then
            ./release/package.sh --out "$dir/out"
        else
            CCACHE_DISABLE=1 TANU_PACKAGE_CMAKE_ARGS="-DTANU_USE_CCACHE=OFF" ./release/package.sh --out "$dir/out"
        fi
    ) > "$dir/build.log" 2>&1
}

mkdir -p "$top/first" "$top/second-build-elsewhere"
if [ -z "$against" ]; then
    build_once "$top/first" 022 UTC &
    first=$!
    sleep "$delay"
else
    [ "$(git -C "$REPO_ROOT" rev-parse HEAD)" = "$commit" ] && git -C "$REPO_ROOT" diff --quiet HEAD \
        || die "--against needs a clean checkout of $commit"
fi
build_once "$top/second-build-elsewhere" 002 Pacific/Auckland &
second=$!
[ -n "$against" ] || wait $first || { tail -n 30 "$top/first/build.log"; die "the first build failed"; }
wait $second || { tail -n 30 "$top/second-build-elsewhere/build.log"; die "the second build failed"; }

if [ -n "$against" ]; then
    # The existing tree stands in for the first build, laid out as a clone's build/package, and this
    # checkout's portable trees for its portable ones.
    mkdir -p "$top/first/src/build"
    ln -s "$against" "$top/first/src/build/package"
    portable_args=()
    for arch in "${PORTABLE_ARCHS[@]}"; do
        [ -d "$REPO_ROOT/build/portable-$arch" ] || die "--against needs build/portable-$arch (release/build-portable.sh)"
        ln -s "$REPO_ROOT/build/portable-$arch" "$top/first/src/build/portable-$arch"
        portable_args+=(--portable "$REPO_ROOT/build/portable-$arch")
    done
    cp "$REPO_ROOT/CMakeLists.txt" "$top/first/src/CMakeLists.txt"
    "$REPO_ROOT/release/package.sh" --build-dir "$against" "${portable_args[@]}" --out "$top/first/out" > "$top/first/build.log" 2>&1 \
        || { tail -n 30 "$top/first/build.log"; die "packaging $against failed"; }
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
one="$top/first" two="$top/second-build-elsewhere"
version=$(sed -n 's/^project(TANU VERSION \([0-9.]*\).*/\1/p' "$one/src/CMakeLists.txt")
compare TANU.so "$one/src/build/package/TANU_artefacts/Release/VST3/TANU.vst3/Contents/x86_64-linux/TANU.so" \
                "$two/src/build/package/TANU_artefacts/Release/VST3/TANU.vst3/Contents/x86_64-linux/TANU.so"
compare tanu-host "$one/src/build/package/tools/host/tanu-host_artefacts/Release/tanu-host" \
                  "$two/src/build/package/tools/host/tanu-host_artefacts/Release/tanu-host"
for arch in "${PORTABLE_ARCHS[@]}"; do
    tree="src/build/portable-$arch" machine=$(portable_machine "$arch")
    compare "$machine-linux/TANU.so" "$one/$tree/TANU_artefacts/Release/VST3/TANU.vst3/Contents/$machine-linux/TANU.so" \
                                     "$two/$tree/TANU_artefacts/Release/VST3/TANU.vst3/Contents/$machine-linux/TANU.so"
    compare "tanu-host ($machine)" "$one/$tree/tools/host/tanu-host_artefacts/Release/tanu-host" \
                                   "$two/$tree/tools/host/tanu-host_artefacts/Release/tanu-host"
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
for p in "$REPO_ROOT" "$one/src" "$two/src" "$(readlink -f "$one/src/build/package")" "$TANU_CACHE" "$HOME"; do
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
