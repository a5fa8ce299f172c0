#!/usr/bin/env bash
# Runs inside a new build root, from the source tree mounted at /tanu/src (portable_root in
# release/roots.sh starts it): adds the target architecture and installs its cross compiler and
# libraries.
#   add-cross-packages.sh <architecture> <package...>
set -eu
arch=$1; shift
dpkg --add-architecture "$arch"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive nice -n 19 apt-get install -y -qq --no-install-recommends "$@"
apt-get clean
