#!/usr/bin/env bash
# Installs the Debian package, runs the host-level tests against the installed bundle
# (/usr/lib/vst3/TANU.vst3) and the installed tanu-host, removes the package and checks that none of
# its files is left. The package is removed again whatever step fails, so the machine ends as it
# began.
#   scripts/lib/install-test.sh <tanu_*.deb> <Release build tree with the tests built>
set -euo pipefail
REPO_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$REPO_ROOT/scripts/lib/common.sh"
use_no_display

[ $# -eq 2 ] || die "usage: $0 <package.deb> <build tree>"
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
build=$(cd "$2" && pwd)
[ -f "$deb" ] || die "no package at $deb"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Never touch an installation that was there before.
if dpkg-query -W -f='${Status}' tanu 2>/dev/null | grep -qv 'not-installed'; then
    die "the tanu package is already on this machine; remove it before running this test"
fi
bundle=/usr/lib/vst3/TANU.vst3
[ ! -e "$bundle" ] || die "$bundle exists already; this test would replace it"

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

[ $status -eq 0 ] && log "installed, tested against $bundle and removed without a trace"
exit $status
