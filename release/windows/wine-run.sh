#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in TANU's private Wine prefix: the build's emulator
# for the programs it runs at build time (the VST3 manifest helper), and the tests' launcher.
# Usage: release/windows/wine-run.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
export WINEPREFIX="${WINEPREFIX:-${TANU_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tanu}/wine-windows}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer, and no debugger that would wait for ever on a crash.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
[ -f "$WINEPREFIX/.tanu-ready" ] || { echo "wine-run.sh: no Wine prefix at $WINEPREFIX (release/build-windows.sh makes it)" >&2; exit 1; }
exec /usr/lib/wine/wine64 "$@"
