#!/usr/bin/env bash
# ensure_packages (scripts/lib/common.sh) installs what is missing on the way, often inside a function
# whose standard output the caller captures: `root=$(portable_root build amd64)` hands back a path.
# What apt and dpkg print while installing must not land in it (a fresh machine's first portable
# build once took dpkg's "Selecting previously unselected package ..." for the root's path). Fake
# dpkg-query, apt-get and sudo on PATH report the package missing and "install" it, printing as dpkg
# does; nothing real is installed.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT

printf '#!/bin/sh\nexit 1\n' > "$fake/dpkg-query"
printf '#!/bin/sh\necho "Selecting previously unselected package $*."\n' > "$fake/apt-get"
printf '#!/bin/sh\nexec "$@"\n' > "$fake/sudo"
chmod +x "$fake/dpkg-query" "$fake/apt-get" "$fake/sudo"

# shellcheck disable=SC2016 # expanded by the inner shell
got=$(PATH="$fake:$PATH" bash -c '. "$1/scripts/lib/common.sh"; ensure_packages some-package; echo handed-back' _ "$repo" 2>/dev/null)

if [ "$got" != handed-back ]; then
    echo "ensure_packages printed on its caller's standard output:"
    echo "$got"
    exit 1
fi

echo "ensure_packages printed nothing on its caller's standard output"
