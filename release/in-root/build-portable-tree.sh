#!/usr/bin/env bash
# Runs inside the build root, from the source tree mounted at /tanu/src (release/build-portable.sh
# starts it): configures the portable tree /tanu/src/<tree> and builds the shipped targets,
# TANU_VST3, TANU_LV2, tanu-host and tanu (TANU_Standalone).
#   build-portable-tree.sh <tree> <jobs> <linker flags> <static library dir> <ccache ON|OFF>
#                          <PKG_CONFIG_LIBDIR, empty for a native build> <framework dir> [cmake arguments...]
set -eu
tree=$1 jobs=$2 flags=$3 libdir=$4 use_ccache=$5 pkg_config_libdir=$6 juce_dir=$7; shift 7
[ -z "$pkg_config_libdir" ] || export PKG_CONFIG_LIBDIR=$pkg_config_libdir
cmake -S /tanu/src -B "/tanu/src/$tree" -DCMAKE_BUILD_TYPE=Release -DTANU_JUCE_DIR="$juce_dir" \
    -DTANU_USE_CCACHE="$use_ccache" \
    -DTANU_BUILD_TESTS=ON -DTANU_VST3_VALIDATOR=/tanu/no-validator -DTANU_BUILD_BENCHMARKS=OFF \
    -DCMAKE_MODULE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -Dpkgcfg_lib_JUCE_IMG_LINUX_DEPS_png16="$libdir/libpng16.a" \
    -Dpkgcfg_lib_JUCE_IMG_LINUX_DEPS_jpeg="$libdir/libjpeg.a" \
    -Dpkgcfg_lib_JUCE_IMG_LINUX_DEPS_z="$libdir/libz.a" "$@"
cmake --build "/tanu/src/$tree" --parallel "$jobs" --target TANU_VST3
cmake --build "/tanu/src/$tree" --parallel "$jobs" --target TANU_LV2
cmake --build "/tanu/src/$tree" --parallel "$jobs" --target tanu-host
cmake --build "/tanu/src/$tree" --parallel "$jobs" --target TANU_Standalone
