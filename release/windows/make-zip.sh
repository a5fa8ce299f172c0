#!/usr/bin/env bash
# Makes tanu-<version>-windows-x64.zip (the bundle, LICENSE.txt and INSTALL.txt in a folder of that
# name) and tanu-<version>-windows-x64-debug.zip (the module's debug file) from a Windows tree that
# release/build-windows.sh built. Every entry has the release's time and fixed permissions, in
# sorted order, so the zips of one commit are byte-identical. Prints the zips' paths.
# Usage: release/windows/make-zip.sh <Windows tree> <output folder>
set -euo pipefail
umask 022
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/common.sh
. "$here/../../scripts/lib/common.sh"
tree=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
ensure_packages zip dpkg-dev
export_release_date

version=$(tree_version "$tree")
bundle=$(tree_bundle "$tree")
"$here/check-module.sh" "$bundle" "$tree/debug" >&2 || die "the Windows module in $tree fails its check"
name="tanu-$version-windows-x64"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/$name"
cp -R --no-preserve=mode,ownership,timestamps "$bundle" "$work/$name/TANU.vst3"
# Windows text files: CRLF line ends.
sed 's/$/\r/' "$REPO_ROOT/LICENSE" > "$work/$name/LICENSE.txt"
sed -e "s/@VERSION@/$version/" -e 's/$/\r/' "$REPO_ROOT/packaging/INSTALL-windows.txt" > "$work/$name/INSTALL.txt"
mkdir -p "$work/debug/$name-debug"
cp --no-preserve=mode,ownership,timestamps "$tree/debug/TANU.vst3.debug" "$work/debug/$name-debug/"

zip_tree() { # <output> <directory> <entry>
    find "$2/$3" -type d -exec chmod 0755 {} +
    find "$2/$3" -type f -exec chmod 0644 {} +
    find "$2/$3" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
    rm -f "$1"
    # -X: no extra attributes (owners, Unix times); the entries' times are local, so UTC is fixed.
    (cd "$2" && find "$3" -print | LC_ALL=C sort | TZ=UTC zip -X -q -9 -@ "$1") || die "zip failed"
}
zip_tree "$out/$name.zip" "$work" "$name"
zip_tree "$out/$name-debug.zip" "$work/debug" "$name-debug"
echo "$out/$name.zip"
echo "$out/$name-debug.zip"
