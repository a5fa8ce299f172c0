#!/usr/bin/env bash
# Checks the tarball's binaries for what lets them load on any Linux with glibc 2.31 or later:
#   - the newest glibc symbol version they need is at most GLIBC_2.31;
#   - they need no version of the C++ runtime or of libgcc_s (GLIBCXX_, CXXABI_, GCC_): both are
#     linked in;
#   - they link nothing but glibc's own libraries, libfreetype.so.6 and libfontconfig.so.1 (tanu-host
#     opens libX11.so.6 itself when its snapshot command draws, so a machine without X runs the
#     rest; tanu links libasound.so.2 too, which every desktop has, and opens libjack.so.0 itself),
#     and carry no RPATH or RUNPATH;
#   - each module, the VST3 bundle's and TANU.lv2's, is what tests/bundle/check-module-binary.sh asks
#     of the Debian build's: exactly its entry points exported (the VST3's three, the LV2's
#     lv2_descriptor and lv2ui_descriptor), stripped, its debug file named by build ID;
#   - TANU.lv2's module is built for the machine of the tree's VST3 module.
# Usage: release/check-binaries.sh <Release tree>   (e.g. build/portable-amd64)
# Prints one line per binary with its glibc floor and NEEDED list; exits 1 on any finding.
set -uo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/../scripts/lib/common.sh"
help_requested "$@"
[ $# -eq 1 ] || { usage >&2; exit 2; }
tree=$(cd "$1" && pwd) || exit 2

GLIBC_FLOOR=2.31
glibc_libs="libc.so.6 libm.so.6 libdl.so.2 libpthread.so.0 librt.so.1 ld-linux-x86-64.so.2 ld-linux-aarch64.so.1"
module_libs="$glibc_libs libfreetype.so.6 libfontconfig.so.1"
host_libs=$module_libs
program_libs="$module_libs libasound.so.2"

status=0
problem() { echo "$1: $2"; status=1; }

# check_binary <file> <allowed NEEDED entries>
check_binary() {
    local f=$1 allowed=$2 versions newest needed lib
    [ -f "$f" ] || { problem "$f" "missing"; return; }
    versions=$(elf_versions "$f")
    newest=$(echo "$versions" | grep '^GLIBC_[0-9]' | tail -n1)
    [ -n "$newest" ] || problem "$f" "needs no glibc version at all (is it a dynamic binary?)"
    if [ "$(printf '%s\n' "${newest#GLIBC_}" "$GLIBC_FLOOR" | sort -V | tail -n1)" != "$GLIBC_FLOOR" ]; then
        problem "$f" "needs $newest, newer than GLIBC_$GLIBC_FLOOR: $(readelf --dyn-syms --wide "$f" \
            | grep -oE "[^ ]+@$newest" | sort -u | tr '\n' ' ')"
    fi
    local runtime
    runtime=$(echo "$versions" | grep -E '^(GLIBCXX|CXXABI|GCC)_' | tr '\n' ' ')
    [ -z "$runtime" ] || problem "$f" "needs versions of the C++ runtime or libgcc_s: $runtime"
    needed=$(elf_needed "$f")
    for lib in $needed; do
        [[ " $allowed " == *" $lib "* ]] || problem "$f" "links $lib, not one of: $allowed"
    done
    readelf --dynamic --wide "$f" | grep -qE '\((RPATH|RUNPATH)\)' && problem "$f" "carries an RPATH or RUNPATH"
    printf '%s: %s or later; links: %s; %s bytes\n' "${f#"$tree"/}" "$newest" "${needed//$'\n'/ }" "$(stat -c %s "$f")"
}

# elf_machine <file>: the machine an ELF file is for, as the bundles' folders name it.
elf_machine() {
    case $(readelf --file-header "$1" | sed -n 's/^ *Machine: *//p') in
        *X86-64*) echo x86_64 ;;
        AArch64) echo aarch64 ;;
        *) echo unknown ;;
    esac
}

found=0 machine=""
bundle=$(tree_bundle "$tree")
for dir in "$bundle"/Contents/*-linux; do
    [ -d "$dir" ] || continue
    found=1 machine=$(basename "$dir" -linux)
    check_binary "$dir/TANU.so" "$module_libs"
    out=$("$REPO_ROOT/tests/bundle/check-module-binary.sh" "$bundle" \
        "$tree/debug" "$machine") || { echo "$out"; status=1; }
done
[ $found -eq 1 ] || problem "$tree" "holds no built bundle"
# TANU.lv2, unless the tree was configured without it.
if ! grep -q '^TANU_LV2:BOOL=OFF$' "$tree/CMakeCache.txt" 2>/dev/null; then
    lv2=$(tree_lv2_bundle "$tree")
    check_binary "$lv2/TANU.so" "$module_libs"
    if [ -f "$lv2/TANU.so" ]; then
        out=$("$REPO_ROOT/tests/bundle/check-module-binary.sh" "$lv2" "$tree/debug") || { echo "$out"; status=1; }
        [ -z "$machine" ] || [ "$(elf_machine "$lv2/TANU.so")" = "$machine" ] \
            || problem "$lv2/TANU.so" "is built for $(elf_machine "$lv2/TANU.so"), the VST3 module for $machine"
    fi
fi
check_binary "$(tree_host "$tree")" "$host_libs"
check_binary "$(tree_program "$tree")" "$program_libs"

exit $status
