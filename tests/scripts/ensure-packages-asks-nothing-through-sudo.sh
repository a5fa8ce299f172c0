#!/usr/bin/env bash
# ensure_packages (scripts/lib/common.sh) installs without questions: a package that asks one while
# it is configured (jackd2, about real-time priority) must take its default, not wait for an answer
# on the terminal. apt learns that from DEBIAN_FRONTEND=noninteractive, and sudo clears the caller's
# environment on its way. A fake sudo that clears it as the real one does, and a fake apt-get that
# writes down what it got; nothing real is installed.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT

# shellcheck disable=SC2016 # the fakes expand their own variables
{
    printf '#!/bin/sh\nexit 1\n' > "$fake/dpkg-query"
    printf '#!/bin/sh\n[ "$1" = install ] && echo "${DEBIAN_FRONTEND:-unset}" > "%s/frontend"\nexit 0\n' "$fake" > "$fake/apt-get"
    printf '#!/bin/sh\nexec env -i PATH="$PATH" "$@"\n' > "$fake/sudo"
    printf '#!/bin/sh\necho 1000\n' > "$fake/id"
}
chmod +x "$fake/dpkg-query" "$fake/apt-get" "$fake/sudo" "$fake/id"

# shellcheck disable=SC2016 # expanded by the inner shell
PATH="$fake:$PATH" bash -c '. "$1/scripts/lib/common.sh"; ensure_packages some-package' _ "$repo" 2>/dev/null

got=$(cat "$fake/frontend" 2>/dev/null || echo "apt-get install was not run")
if [ "$got" != noninteractive ]; then
    echo "apt-get install ran through sudo with DEBIAN_FRONTEND $got, not noninteractive"
    exit 1
fi
echo "apt-get install ran through sudo with DEBIAN_FRONTEND noninteractive"
