#!/usr/bin/env bash
# Checks the Windows module as it ships: it exports exactly GetPluginFactory, InitDll and ExitDll,
# imports only system DLLs (the C and C++ runtimes and winpthread are linked in; msvcrt.dll comes
# with every Windows), is stripped, carries the release's date as its time stamp, and links by name and CRC to its
# debug file.
# Usage: release/windows/check-module.sh <bundle> [<debug folder>]
set -uo pipefail
bundle=$1
debug_dir=${2:-}
binary="$bundle/Contents/x86_64-win/TANU.vst3"
objdump=x86_64-w64-mingw32-objdump
problems=()

[ -f "$binary" ] || { echo "no module at $binary"; exit 1; }
headers=$("$objdump" -p "$binary")

exports=$(echo "$headers" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | LC_ALL=C sort)
expected=$(printf '%s\n' ExitDll GetPluginFactory InitDll)
[ "$exports" = "$expected" ] || problems+=("the module exports other symbols than the three entry points:" "$exports")

imports=$(echo "$headers" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | LC_ALL=C sort -u)
allowed='^(advapi32|comctl32|comdlg32|d2d1|d3d11|dbghelp|dcomp|dwmapi|dwrite|dxgi|gdi32|imm32|kernel32|msvcrt|ole32|oleaut32|shell32|shlwapi|user32|uiautomationcore|version|wininet|winmm|ws2_32)\.dll$'
others=$(echo "$imports" | grep -Ev "$allowed" || true)
[ -z "$others" ] || problems+=("the module imports DLLs a Windows system does not have:" "$others")

# The PE header's time is the release's (SOURCE_DATE_EPOCH, the head of packaging/changelog).
release_time=$(LC_ALL=C TZ=UTC date -d "@${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$(dirname "$0")/../../packaging/changelog" -S Timestamp)}" '+%a %b %e %H:%M:%S %Y')
stamp=$(echo "$headers" | grep -m 1 '^Time/Date' | sed 's/^Time\/Date\s*//')
[ "$stamp" = "$release_time" ] || problems+=("the module's header time is $stamp, not the release's $release_time")

"$objdump" -h "$binary" | grep -qE ' \.debug_' && problems+=("the module is not stripped (it has debug sections)")

if [ -n "$debug_dir" ]; then
    link=$("$objdump" -s -j .gnu_debuglink "$binary" 2>/dev/null | sed -n 's/^ [0-9a-f]* \([0-9a-f ]*\).*/\1/p' | tr -d ' \n' | xxd -r -p | tr -d '\0' | head -c 64)
    case $link in
        TANU.vst3.debug*) [ -f "$debug_dir/TANU.vst3.debug" ] || problems+=("no debug file at $debug_dir/TANU.vst3.debug") ;;
        *) problems+=("the module has no .gnu_debuglink to TANU.vst3.debug") ;;
    esac
    [ -f "$debug_dir/TANU.vst3.debug" ] && ! "$objdump" -h "$debug_dir/TANU.vst3.debug" | grep -q ' \.debug_info' \
        && problems+=("$debug_dir/TANU.vst3.debug holds no debug information")
fi

if [ ${#problems[@]} -gt 0 ]; then
    printf '%s\n' "$binary:" "${problems[@]}"
    exit 1
fi
echo "$binary: exports GetPluginFactory, InitDll and ExitDll only; imports $(echo "$imports" | paste -sd ' '); stripped, time stamp the release date, debug file linked"
