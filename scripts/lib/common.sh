# Shared helpers for the scripts in scripts/ and release/. Sourced, not run.
# shellcheck shell=bash

# This checkout (the library sits in its scripts/lib).
REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Everything downloaded or built once (framework sources, the validator, ccache) lives here,
# outside the work tree, so a fresh clone rebuilds in minutes.
TANU_CACHE=${TANU_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tanu}
export TANU_CACHE

log() { printf '[tanu] %s\n' "$*" >&2; }
die() { printf '[tanu] error: %s\n' "$*" >&2; exit 1; }

# Every script a person runs starts with a comment that holds a "Usage:" line. help_requested "$@"
# prints that comment and exits when the first argument is -h or --help.
usage() { sed -n '2,/^[^#]/{/^#/!d; s/^# \{0,1\}//; p}' "$0"; }
help_requested() {
    case ${1:-} in -h | --help) usage; exit 0 ;; esac
}

# The build trees, all under build/ (which git ignores), and where a configured tree keeps what it
# built. Every script names them through these.
BUILD_DIR="$REPO_ROOT/build"
# shellcheck disable=SC2034 # the scripts that source this file read these
{
    RELEASE_TREE="$BUILD_DIR/release" # scripts/build.sh's and scripts/test.sh's; the other scripts read it
    DEBUG_TREE="$BUILD_DIR/debug"     # scripts/test.sh's
    PACKAGE_TREE="$BUILD_DIR/package" # the Release tree release/package.sh builds for itself
}
portable_tree() { echo "$BUILD_DIR/portable-$1"; }                         # <amd64|arm64>
tree_bundle() { echo "$1/TANU_artefacts/Release/VST3/TANU.vst3"; }          # <tree>
tree_lv2_bundle() { echo "$1/TANU_artefacts/Release/LV2/TANU.lv2"; }        # <tree>
tree_host() { echo "$1/tools/tanu-host/tanu-host_artefacts/Release/tanu-host"; } # <tree>
tree_program() { echo "$1/TANU_artefacts/Release/Standalone/tanu"; }       # <tree>
bundle_module() { echo "$1/Contents/${2:-x86_64}-linux/TANU.so"; }          # <bundle> [machine]
# The project's version (CMakeLists.txt's project()), as the configured tree <tree> recorded it.
tree_version() { sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"; }

# Installs the given Debian packages, but only those that are missing.
ensure_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "installing Debian packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    # apt's and dpkg's progress goes to stderr, as the log does: callers run inside $(...) print what
    # they hand back (a root's path, say) on stdout, and a package installed on the way would land in it.
    $sudo apt-get update -qq >&2 || log "apt-get update failed; trying with the lists already present"
    # Through env: sudo clears the caller's environment, and a package's configuration question
    # (jackd2 asks one) would then wait for an answer on the terminal.
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# What an ELF binary of any architecture needs of the system, as readelf reads it (objdump and nm read
# only this machine's own): elf_needed <file> prints its NEEDED libraries, sorted, one per line;
# elf_versions <file...> prints the symbol versions they ask of their libraries (GLIBC_2.30,
# GLIBCXX_3.4.30, ...), in version order.
elf_needed() { readelf --dynamic --wide "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | LC_ALL=C sort; }
elf_versions() { readelf --version-info --wide "$@" | sed -n 's/.*Name: \([A-Z_]*[0-9][0-9.]*\).*/\1/p' | sort -uV; }

# The Debian archive this machine is configured to use, read from its own apt sources
# (deb822 first, then the one-line format). No host name is written anywhere in the repo.
debian_mirror() {
    local f uri
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        uri=$(awk '
            BEGIN { RS=""; FS="\n" }
            {
                u=""; s="";
                for (i=1;i<=NF;i++) {
                    if ($i ~ /^URIs:/)   { u=$i; sub(/^URIs:[ \t]*/,"",u); split(u,a,/[ \t]+/); u=a[1] }
                    if ($i ~ /^Suites:/) { s=$i }
                }
                if (u != "" && s !~ /-security/ && s != "") { print u; exit }
            }' "$f")
        [ -n "$uri" ] && { echo "${uri%/}"; return 0; }
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        uri=$(awk '$1 ~ /^deb(-src)?$/ && $0 !~ /-security/ {
                  for (i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' "$f")
        [ -n "$uri" ] && { echo "${uri%/}"; return 0; }
    done
    return 1
}

# A private apt configuration that knows Debian trixie's source packages. It never touches the
# system's own apt state or sources.
TRIXIE_APT_DIR="$TANU_CACHE/apt"
trixie_apt_options() {
    local d="$TRIXIE_APT_DIR"
    printf '%s\n' -o "Dir::State=$d" -o "Dir::State::Lists=$d/lists" -o "Dir::Cache=$d" \
        -o "Dir::Etc::SourceList=$d/etc/sources.list" -o "Dir::Etc::SourceParts=$d/etc/none" \
        -o Dir::State::status=/var/lib/dpkg/status
}
trixie_apt() {
    local options
    mapfile -t options < <(trixie_apt_options)
    apt-get "${options[@]}" "$@"
}
trixie_apt_cache() {
    local options
    mapfile -t options < <(trixie_apt_options)
    apt-cache "${options[@]}" "$@"
}

# Reads trixie's source index once; trixie_apt_refresh reads it again (a version it named may have
# left the archive since).
trixie_apt_refresh() { rm -f "$TRIXIE_APT_DIR/.updated"; trixie_apt_update; }
trixie_apt_update() {
    local d="$TRIXIE_APT_DIR" mirror
    [ -f "$d/.updated" ] && return 0
    mirror=$(debian_mirror) || die "cannot find the Debian archive in this machine's apt configuration"
    mkdir -p "$d/lists/partial" "$d/archives/partial" "$d/etc/none"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" > "$d/etc/sources.list"
    log "reading trixie's source index through a private apt configuration"
    trixie_apt update -qq || die "apt-get update for trixie sources failed"
    touch "$d/.updated"
}

# The Debian packages each kind of script needs, which the scripts that source this file install.
# shellcheck disable=SC2034 # read by those scripts only
{
# Debian packages the plug-in build needs (lv2-dev: the LV2 headers TANU.lv2 is built with).
BUILD_PACKAGES=(build-essential cmake pkg-config dpkg-dev ccache ca-certificates debian-archive-keyring
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev libxcursor-dev
    libxext-dev libxinerama-dev libxrandr-dev libxrender-dev libgl-dev libpng-dev libjpeg-dev zlib1g-dev
    lv2-dev)

# Debian packages the tests need on top (libxtst-dev: the embedded editor tests click and type
# through the XTest extension; liblilv-dev and libsndfile1-dev: the tests' own LV2 host; sordi: the
# validator of the LV2 description). TANU.lv2's tests (tests/lv2) run it in Debian's own LV2 hosts:
# lv2file, lv2apply (lilv-utils) and jalv, the latter under a JACK server (jackd2, whose question
# about real-time priority a non-interactive install answers with its default, no) fed and recorded
# with jackd2's example clients, and measure the files with sox; they drive jalv.gtk3's window with
# xdotool and look at it with xwininfo (x11-utils) and ImageMagick. The program's tests run it on
# JACK 2 (jackd2) and on PipeWire's JACK (pipewire-bin, pipewire-jack).
TEST_PACKAGES=(googletest libgtest-dev libgmock-dev xvfb libxtst-dev liblilv-dev libsndfile1-dev sordi
    lv2file lilv-utils jalv jackd2 sox xdotool x11-utils imagemagick pipewire-bin pipewire-jack)

# Debian packages the command-line host (tools/tanu-host) needs: the fonts its response charts are
# labelled with; and for its tests, a virtual X server to open the editor's window on, and sox, an
# independent reader of the files render writes.
HOST_PACKAGES=(fonts-dejavu-core)
HOST_TEST_PACKAGES=(xvfb sox)

# Debian packages release/package.sh needs to build and check the release packages.
PACKAGE_PACKAGES=(dpkg-dev lintian binutils)

# Debian packages the benchmarks need (CI builds them and runs each once); scripts/bench.sh adds the
# profiler, the tool it reads results with and the peer equaliser it compares TANU with.
BENCH_PACKAGES=(libbenchmark-dev)
BENCH_TOOL_PACKAGES=(valgrind jq zam-plugins)
}

# ccache lives in the cache too; paths under the work area are hashed relative to the build
# directory, so a fresh clone of the repo reuses the objects of an earlier one.
setup_ccache() {
    export CCACHE_DIR="$TANU_CACHE/ccache"
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd "$REPO_ROOT/.." && pwd)}"
    export CCACHE_NOHASHDIR=1
    export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
    mkdir -p "$CCACHE_DIR"
}

# Tests that need no screen must not find one: with DISPLAY unset the framework opens display :0,
# which a test's private Xvfb (scripts/lib/with-xvfb.sh) may hold for a moment, and dies when it goes.
# The name is the one ctest gives headless tests (TANU_NO_DISPLAY_ENVIRONMENT in CMakeLists.txt):
# it does not parse, so no connection is even attempted. The tests that need a screen get their own
# from scripts/lib/with-xvfb.sh.
use_no_display() { export DISPLAY=no-screen; }

# TANU's queue of fixes to the framework: patches/juce/series, applied with quilt on top of Debian's
# own series. Quilt keeps its record of the queue in the tree's .pc-tanu (Debian's stays in .pc).
# tanu_quilt <tree> [--series FILE] <quilt command...> runs quilt on the queue there (the repo's
# series, or FILE); tanu_queue prints the series. No fuzz: with patch's default, a hunk whose context
# has changed may land in a neighbouring function instead of failing, and a tree would be taken as fit.
TANU_QUILT_PC=.pc-tanu
# Quilt's record names the patches directory and the series the queue was pushed from, and quilt
# takes them over QUILT_PATCHES and QUILT_SERIES: every clone that builds with this cache shares the
# tree, so each names its own. And quilt refuses to pop anything while the applied patches are not
# the series' first ones (after the repo dropped or reordered a patch), so popping takes as its
# series the list of what is applied, from quilt's record.
tanu_quilt() {
    local tree=$1 series=series patches="$REPO_ROOT/patches/juce"
    shift
    if [ "${1:-}" = --series ]; then series=$2; shift 2; fi
    if [ -d "$tree/$TANU_QUILT_PC" ]; then
        echo "$patches" > "$tree/$TANU_QUILT_PC/.quilt_patches"
        echo "$series" > "$tree/$TANU_QUILT_PC/.quilt_series"
    fi
    (cd "$tree" && QUILT_PC=$TANU_QUILT_PC QUILT_PATCHES="$patches" QUILT_SERIES="$series" \
        QUILT_PATCH_OPTS=--fuzz=0 quilt --quiltrc - "$@")
}
tanu_queue() { sed -e 's/#.*//' -e 's/[[:space:]].*//' -e '/^$/d' "$REPO_ROOT/patches/juce/series"; }

# The release's date (the head of packaging/changelog), for every timestamp in the packages and the
# binaries, unless SOURCE_DATE_EPOCH already gives one.
export_release_date() {
    SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$REPO_ROOT/packaging/changelog" -S Timestamp)}"
    export SOURCE_DATE_EPOCH
}

# TANU_JOBS caps the parallel compiles (a build running beside another takes 1).
parallel_jobs() { echo "${TANU_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# configure_and_build <build dir> <build type> <targets...> [-- <extra cmake arguments...>]
configure_and_build() {
    local dir=$1 type=$2; shift 2
    local targets=() extra=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=("$1"); shift; done
    [ "${1:-}" = "--" ] && { shift; extra=("$@"); }
    local juce_dir
    juce_dir=$("$REPO_ROOT/scripts/lib/get-juce.sh")
    log "configuring $dir ($type)"
    cmake -S "$REPO_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DTANU_JUCE_DIR="$juce_dir" "${extra[@]}" >&2
    local t
    for t in "${targets[@]}"; do
        log "building $t in $dir"
        cmake --build "$dir" --parallel "$(parallel_jobs)" --target "$t" >&2
    done
}
