#!/usr/bin/env bash
# Installs the Debian package, runs the host-level tests against the installed bundle
# (/usr/lib/vst3/TANU.vst3) and the installed tanu-host, loads the installed TANU.lv2
# (/usr/lib/lv2/TANU.lv2) with the distribution's own LV2 host (lilv-utils) and renders through it,
# purges the package and checks that none of its files is left. The package is removed again
# whatever step fails, so the machine ends as it began.
#   scripts/lib/install-test.sh <tanu_*.deb> <Release build tree with the tests built>
set -euo pipefail
REPO_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$REPO_ROOT/scripts/lib/common.sh"
use_no_display

[ $# -eq 2 ] || die "usage: $0 <package.deb> <build tree>"
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
build=$(cd "$2" && pwd)
[ -f "$deb" ] || die "no package at $deb"
# lv2info and lv2apply load the LV2 bundle; sox makes and measures the audio it renders.
ensure_packages lilv-utils sox

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Never touch an installation that was there before.
if dpkg-query -W -f='${Status}' tanu 2>/dev/null | grep -qv 'not-installed'; then
    die "the tanu package is already on this machine; remove it before running this test"
fi
bundle=/usr/lib/vst3/TANU.vst3
lv2_bundle=/usr/lib/lv2/TANU.lv2
for b in "$bundle" "$lv2_bundle" /usr/local/lib/lv2/TANU.lv2; do
    [ ! -e "$b" ] || die "$b exists already; this test would replace it or load it instead"
done

# What the package holds, and which of its directories exist before it comes.
work=$(mktemp -d)
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$' | LC_ALL=C sort > "$work/contents"
while read -r path; do
    [ -e "$path" ] && echo "$path"
done < "$work/contents" > "$work/existing"

remove_package() {
    if dpkg-query -W -f='${Status}' tanu 2>/dev/null | grep -qv 'not-installed'; then
        log "removing the package"
        $sudo dpkg --purge tanu >&2 || log "dpkg --purge tanu failed"
    fi
}
trap 'remove_package; rm -rf "$work"' EXIT

log "installing $(basename "$deb")"
$sudo dpkg --install "$deb" >&2

status=0
fail() { log "FAILED: $*"; status=1; }

# The package's files are where it says, with the version everywhere.
[ -f "$bundle/Contents/x86_64-linux/TANU.so" ] || fail "no module binary in $bundle"
version=$(dpkg-query -W -f='${Version}' tanu)
[ "$(/usr/bin/tanu-host --version)" = "tanu-host ${version%-*}" ] || fail "tanu-host --version does not say ${version%-*}"
man -w tanu-host >/dev/null 2>&1 || [ -f /usr/share/man/man1/tanu-host.1.gz ] || fail "no manual page for tanu-host"
[ "$(/usr/bin/tanu --version)" = "tanu ${version%-*}" ] || fail "tanu --version does not say ${version%-*}"
/usr/bin/tanu --help | grep -q -- '--no-gui' || fail "tanu --help does not list --no-gui"
[ -f /usr/share/man/man1/tanu.1.gz ] || fail "no manual page for tanu"
grep -qx 'Exec=tanu' /usr/share/applications/tanu.desktop || fail "no desktop entry that starts tanu"
[ -f /usr/share/icons/hicolor/128x128/apps/tanu.png ] || fail "no icon for tanu's desktop entry"

# The installed tanu-host finds the installed bundle by itself (with a home that has no ~/.vst3).
home=$(mktemp -d -p "$work")
HOME="$home" /usr/bin/tanu-host scan > "$work/scan" 2>&1 || fail "tanu-host scan with the installed bundle: $(cat "$work/scan")"
grep -q "$bundle" "$work/scan" || fail "tanu-host scan did not load $bundle: $(head -n 5 "$work/scan")"

# TANU.lv2 where every LV2 host looks: lilv finds it under /usr/lib/lv2 by itself (no LV2_PATH, a
# home without ~/.lv2), with its module and its UI from that bundle.
for f in TANU.so manifest.ttl TANU.ttl; do
    [ -f "$lv2_bundle/$f" ] || fail "no $f in $lv2_bundle"
done
lv2() { env -u LV2_PATH HOME="$home" "$@"; }
if lv2 lv2info urn:pellruna:tanu > "$work/lv2info" 2>&1; then
    for want in "Name: *TANU\$" "Bundle: *file://$lv2_bundle/\$" "Binary: *file://$lv2_bundle/TANU.so\$" \
                "urn:pellruna:tanu:ui\$" "Symbol: *bell3500Gain\$" "Symbol: *enabled\$"; do
        grep -q "$want" "$work/lv2info" || fail "lv2info urn:pellruna:tanu shows no line matching '$want'"
    done
else
    fail "lv2info did not find urn:pellruna:tanu: $(head -n 5 "$work/lv2info")"
fi
# A render through the installed bundle: the 3500 Hz bell at +9 dB raises a 3500 Hz tone by 9 dB, the
# same samples as the installed VST3 gives through tanu-host, and with the plug-in disabled the tone
# comes out as it went in.
sox -n -r 48000 -c 2 -b 32 -e floating-point "$work/tone.wav" synth 1 sine 3500 vol 0.25
rms() { sox "$1" -n trim 0.25 stat 2>&1 | awk '/^RMS +amplitude:/ { print $3 }'; }
samples() { sox "$1" -t f32 -; } # the samples alone, without the file's header
if lv2 lv2apply -i "$work/tone.wav" -o "$work/lv2-boost.wav" -c bell3500Gain 9 urn:pellruna:tanu > "$work/lv2apply" 2>&1 \
   && lv2 lv2apply -i "$work/tone.wav" -o "$work/lv2-off.wav" -c bell3500Gain 9 -c enabled 0 urn:pellruna:tanu >> "$work/lv2apply" 2>&1; then
    gain=$(awk -v a="$(rms "$work/lv2-boost.wav")" -v b="$(rms "$work/tone.wav")" 'BEGIN { printf "%.2f", 20 * log(a / b) / log(10) }')
    log "lv2apply through $lv2_bundle: the 3500 Hz bell at +9 dB raised a 3500 Hz tone by $gain dB"
    awk -v g="$gain" 'BEGIN { exit !(g >= 8.9 && g <= 9.1) }' || fail "the LV2's 3500 Hz bell at +9 dB changed the tone by $gain dB"
    HOME="$home" /usr/bin/tanu-host render "$work/tone.wav" "$work/vst3-boost.wav" --set bell3500Gain=9 > /dev/null 2>&1 \
        || fail "tanu-host render through $bundle"
    cmp -s <(samples "$work/lv2-boost.wav") <(samples "$work/vst3-boost.wav") \
        || fail "the LV2 render differs from the VST3's through tanu-host"
    cmp -s <(samples "$work/lv2-off.wav") <(samples "$work/tone.wav") \
        || fail "with the enabled port at 0 the LV2 did not pass its input through unchanged"
else
    fail "lv2apply through $lv2_bundle: $(head -n 5 "$work/lv2apply")"
fi

# The host-level tests, against the installed bundle. The one override the test hosts honour is
# TANU_VST3_BUNDLE; a bundle that is not there must make them fail, or they never read it.
if TANU_VST3_BUNDLE="$work/missing/TANU.vst3" "$build/tests/bundle/TANUHostTests" \
        --gtest_filter='FactoryTest.*' > "$work/negative" 2>&1; then
    fail "the host tests passed with TANU_VST3_BUNDLE naming no bundle; they do not test the installed one"
fi
log "running the host-level tests against $bundle"
TANU_VST3_BUNDLE="$bundle" ctest --test-dir "$build" --output-on-failure -j "$(parallel_jobs)" -L host \
    -E 'TANUValidatorExtensive' || fail "host-level tests against $bundle"

remove_package
# Nothing of the package is left: every file it brought, and every directory it created.
while read -r path; do
    grep -qxF "$path" "$work/existing" && continue
    [ -e "$path" ] && fail "left behind after removal: $path"
done < "$work/contents"
# And no LV2 host finds the plug-in any more.
lv2 lv2info urn:pellruna:tanu > /dev/null 2>&1 && fail "lv2info still finds urn:pellruna:tanu after the purge"

[ $status -eq 0 ] && log "installed, tested against $bundle and removed without a trace"
exit $status
