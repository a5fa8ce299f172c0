#!/usr/bin/env bash
# Runs inside the build root, from the source tree mounted at /tanu/src (portable_static_libs in
# release/roots.sh starts it, with bullseye's source packages at /tanu/static-sources): builds PIC
# archives of zlib, libpng and libjpeg into /opt/tanu-static with the root's compiler.
#   build-static-libs.sh <cross tool prefix, e.g. aarch64-linux-gnu-; empty for amd64>
set -eu
prefix=$1 cross_zlib=() cross_cmake=() png_flags=()
if [ -n "$prefix" ]; then
    cross_zlib=(CHOST="${prefix%-}")
    png_flags=(-DPNG_ARM_NEON_OPT=0)
    cross_cmake=(-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="${prefix%%-*}"
                 -DCMAKE_C_COMPILER="${prefix}gcc")
fi
rm -rf /tmp/static /opt/tanu-static; mkdir -p /tmp/static /opt/tanu-static; cd /tmp/static
# apt checked the files against the archive's signed index when it downloaded them.
for dsc in /tanu/static-sources/*.dsc; do dpkg-source --no-check -x "$dsc" >/dev/null; done
(cd zlib-*/ && env "${cross_zlib[@]}" CFLAGS="-O2 -fPIC" ./configure --static >/dev/null && make -j2 libz.a >/dev/null \
    && cp libz.a /opt/tanu-static/)
(cd libpng1.6-*/ && cp scripts/pnglibconf.h.prebuilt pnglibconf.h \
    && for c in png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans \
                pngwio pngwrite pngwtran pngwutil; do "${prefix}gcc" -O2 -fPIC "${png_flags[@]}" -I. -c "$c.c"; done \
    && "${prefix}ar" rcs /opt/tanu-static/libpng16.a ./*.o)
# libjpeg stamps a build date into its version string (jcmaster.c), by default the day it was
# configured; the date of its Debian changelog entry, as Debian's own build takes, keeps the archive
# and the binaries that link it the same whatever day they are built.
(cd libjpeg-turbo-*/ && build_date=$(date -u -d "@$(dpkg-parsechangelog -S Timestamp)" +%Y%m%d) && mkdir b && cd b \
    && cmake .. "${cross_cmake[@]}" -DBUILD="$build_date" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
           -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_BUILD_TYPE=Release >/dev/null \
    && make -j2 jpeg-static >/dev/null && cp libjpeg.a /opt/tanu-static/)
cd / && rm -rf /tmp/static
