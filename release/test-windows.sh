#!/usr/bin/env bash
# Tests the Windows bundle under Wine, headless (xvfb-run), in the private Wine prefix, against the
# Linux build of the same tree: the module's exports, imports and debug link; the VST3 validator,
# normal and extensive; the audio of four settings at two rates and block sizes, byte for byte;
# saved states crossing both ways, the golden states included; the module's heap calls in
# processing (none) and its lock calls (counted); the editor drawn, dragged and closed 20 times, its
# picture compared with the Linux snapshot; a careless host's unload survived and a proper one
# leaving the process; and the zip installed as its INSTALL.txt says, into Wine's C:\Program Files\Common Files\VST3, where the validator passes it.
# Each stage prints its time.
# Usage: release/test-windows.sh [--tree DIR] [--bundle DIR] [STAGE...]
#   --tree DIR     the Windows tree release/build-windows.sh built (build/windows); TANUCrossCheck is
#                  built there
#   --bundle DIR   test this Windows bundle instead of the tree's (an installed one)
#   STAGE          module, validator, audio, states, realtime, editor, unload, install (all when
#                  none is named)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/common.sh
. "$here/../scripts/lib/common.sh"
# shellcheck source=release/windows/setup.sh
. "$here/windows/setup.sh"
help_requested "$@"

tree=$WINDOWS_TREE
bundle=""
stages=()
while [ $# -gt 0 ]; do
    case $1 in
        --tree) tree=$2; shift 2 ;;
        --bundle) bundle=$2; shift 2 ;;
        module | validator | audio | states | realtime | editor | unload | install) stages+=("$1"); shift ;;
        *) die "unknown argument '$1' (see --help)" ;;
    esac
done
[ ${#stages[@]} -gt 0 ] || stages=(module validator audio states realtime editor unload install)
case $tree in /*) ;; *) tree="$PWD/$tree" ;; esac
[ -n "$bundle" ] || bundle=$(tree_bundle "$tree")
bundle=$(cd "$bundle" && pwd)
[ -f "$bundle/Contents/x86_64-win/TANU.vst3" ] || die "no Windows module in $bundle (run release/build-windows.sh)"

ensure_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
setup_ccache
windows_wineprefix
run_wine() { "$WINDOWS_DIR/wine-run.sh" "$@"; }
# Wine programs that open no window still want a display for some system DLLs: each run gets a
# private virtual one.
run_wine_headless() { xvfb-run -a "$WINDOWS_DIR/wine-run.sh" "$@"; }

work="$BUILD_DIR/windows-test"
rm -rf "$work"; mkdir -p "$work"
failures=()
stage_start() { stage_started=$(date +%s); log "stage $1"; }
stage_end() { log "stage $1: $2 ($(( $(date +%s) - stage_started )) s)"; }
fail_stage() { failures+=("$1: $2"); log "FAILED $1: $2"; }

# What both sides run: TANUCrossCheck from one source, in the Windows tree and in a Linux tree with
# the Linux bundle beside it.
cross_check_programs() {
    [ -n "${win_check:-}" ] && return 0
    log "building TANUCrossCheck for Windows in $tree"
    cmake -S "$REPO_ROOT" -B "$tree" -DTANU_CROSS_CHECK=ON >&2
    cmake --build "$tree" --parallel "$(parallel_jobs)" --target TANUCrossCheck >&2
    win_check="$tree/tests/crosscheck/TANUCrossCheck.exe"
    linux_tree="$BUILD_DIR/crosscheck-linux"
    configure_and_build "$linux_tree" Release TANU_VST3 TANUCrossCheck -- -DTANU_BUILD_TESTS=OFF \
        -DTANU_CROSS_CHECK=ON -DTANU_LV2=OFF
    linux_check="$linux_tree/tests/crosscheck/TANUCrossCheck"
    linux_bundle=$(tree_bundle "$linux_tree")
}
linux_run() { DISPLAY=no-screen "$linux_check" "$@"; }

for stage in "${stages[@]}"; do
    stage_start "$stage"
    case $stage in
    module)
        if "$WINDOWS_DIR/check-module.sh" "$bundle" "$tree/debug"; then
            stage_end module passed
        else
            fail_stage module "the module check failed"
        fi
        ;;
    validator | install)
        validator_exe="$TANU_CACHE/vst3-validator-windows-$VST3SDK_DEB_VERSION/validator.exe"
        [ -f "$validator_exe" ] || die "no Windows validator (release/build-windows.sh builds it)"
        # Wine's console writes CRLF line ends, which the validator's check reads as part of each line.
        printf '#!/usr/bin/env bash\nset -o pipefail\nxvfb-run -a "%s" "%s" "$@" 2>&1 | tr -d "\\r"\n' \
            "$WINDOWS_DIR/wine-run.sh" "$validator_exe" > "$work/validator"
        chmod +x "$work/validator"
        if [ "$stage" = install ]; then
            zip=$("$WINDOWS_DIR/make-zip.sh" "$tree" "$work/zip" | head -n 1)
            (cd "$work/zip" && unzip -q "$zip")
            unpacked="$work/zip/$(basename "$zip" .zip)"
            vst3="$WINEPREFIX/drive_c/Program Files/Common Files/VST3"
            rm -rf "$vst3/TANU.vst3"
            # The copy INSTALL.txt tells users to make, by Windows's own xcopy.
            (cd "$unpacked" && run_wine cmd /c xcopy /E /I /Q TANU.vst3 \
                "C:\\Program Files\\Common Files\\VST3\\TANU.vst3") | tr -d '\r'
            if ! diff -r "$unpacked/TANU.vst3" "$vst3/TANU.vst3"; then
                fail_stage install "the copy in C:\\Program Files\\Common Files\\VST3 is not the zip's bundle"
            fi
            echo "installed $(basename "$zip") ($(stat -c %s "$zip") bytes) into $vst3"
        fi
        tested=$bundle
        [ "$stage" = install ] && tested="$vst3/TANU.vst3"
        for options in "" "-e"; do
            [ "$stage" = install ] && [ -n "$options" ] && continue
            # shellcheck disable=SC2086 # no option, or the one
            if "$REPO_ROOT/tests/bundle/run-validator.sh" "$work/validator" "$tested" $options \
                | tee "$work/$stage${options}.log"; then
                :
            else
                fail_stage "$stage" "the validator ${options:-(normal)} run on $tested failed"
            fi
        done
        stage_end "$stage" "done"
        ;;
    audio)
        cross_check_programs
        compared=0 differing=0
        for setup in "48000 512" "44100 100"; do
            read -r rate block <<< "$setup"
            for setting in flat low9 all bypassed; do
                name="$work/render-$setting-$rate-$block"
                linux_run render "$linux_bundle" "$rate" "$block" "$setting" "$name.linux.f32"
                run_wine_headless "$win_check" render "$bundle" "$rate" "$block" "$setting" "$name.windows.f32"
                compared=$((compared + 1))
                if cmp -s "$name.linux.f32" "$name.windows.f32"; then
                    printf '%-9s %5s Hz, %3s-sample blocks: %s bytes, identical (sha256 %s)\n' "$setting" "$rate" "$block" \
                        "$(stat -c %s "$name.linux.f32")" "$(sha256sum < "$name.linux.f32" | cut -c1-16)"
                else
                    differing=$((differing + 1))
                    /usr/bin/python3 - "$name.linux.f32" "$name.windows.f32" <<'EOF'
import struct, sys
a, b = (open(p, 'rb').read() for p in sys.argv[1:3])
if len(a) != len(b):
    print(f"lengths differ: {len(a)} and {len(b)} bytes")
else:
    x = struct.unpack(f"<{len(a)//4}f", a); y = struct.unpack(f"<{len(b)//4}f", b)
    d = [abs(p - q) for p, q in zip(x, y)]
    print(f"differ: {sum(1 for v in d if v)} of {len(d)} samples, largest difference {max(d):.3g}")
EOF
                    fail_stage audio "$setting at $rate Hz in $block-sample blocks differs"
                fi
            done
        done
        stage_end audio "$compared renders compared, $differing differing"
        ;;
    states)
        cross_check_programs
        crossed=0
        # A state saved on one side loads on the other to the same values, and saves again to the
        # same bytes as on the side that wrote it.
        for setting in flat low9 all bypassed; do
            linux_run save "$linux_bundle" "$setting" "$work/$setting.linux.vststate"
            run_wine_headless "$win_check" save "$bundle" "$setting" "$work/$setting.windows.vststate"
            cmp -s "$work/$setting.linux.vststate" "$work/$setting.windows.vststate" \
                || fail_stage states "$setting: Linux and Windows save different bytes"
            for from in linux windows; do
                saved="$work/$setting.$from.vststate"
                linux_run load "$linux_bundle" "$saved" "$saved.on-linux" > "$saved.on-linux.txt"
                run_wine_headless "$win_check" load "$bundle" "$saved" "$saved.on-windows" | tr -d '\r' > "$saved.on-windows.txt"
                crossed=$((crossed + 1))
                cmp -s "$saved.on-linux.txt" "$saved.on-windows.txt" \
                    || fail_stage states "$setting saved on $from: Linux and Windows show other values"
                if ! cmp -s "$saved" "$saved.on-linux" || ! cmp -s "$saved" "$saved.on-windows"; then
                    fail_stage states "$setting saved on $from does not save again to the same bytes on both"
                fi
            done
            echo "$setting: $(paste -sd ' ' "$work/$setting.linux.vststate.on-windows.txt")"
        done
        # The golden states, written by TANU 1.0 on Linux.
        for golden in "$REPO_ROOT"/tests/golden/vst3/*.vststate; do
            name=$(basename "$golden" .vststate)
            linux_run load "$linux_bundle" "$golden" "$work/golden-$name.on-linux" > "$work/golden-$name.on-linux.txt"
            run_wine_headless "$win_check" load "$bundle" "$golden" "$work/golden-$name.on-windows" \
                | tr -d '\r' > "$work/golden-$name.on-windows.txt"
            crossed=$((crossed + 1))
            if cmp -s "$work/golden-$name.on-linux.txt" "$work/golden-$name.on-windows.txt" \
                && cmp -s "$golden" "$work/golden-$name.on-windows"; then
                echo "golden $name: $(paste -sd ' ' "$work/golden-$name.on-windows.txt"); saved again byte for byte"
            else
                fail_stage states "the golden state $name loads or saves otherwise on Windows"
            fi
        done
        stage_end states "$crossed loads compared"
        ;;
    editor)
        cross_check_programs
        if xvfb-run -a -s "-screen 0 1024x768x24" "$WINDOWS_DIR/wine-run.sh" "$win_check" editor "$bundle" 20 \
            "$work/editor-windows.bmp" | tr -d '\r' | tee "$work/editor.log"; then
            if /usr/bin/python3 "$WINDOWS_DIR/compare-editor.py" "$work/editor-windows.bmp" "$REPO_ROOT/docs/editor-snapshot.png" \
                "$work/editor-windows.png"; then
                stage_end editor "20 cycles, the picture matches the Linux snapshot"
            else
                fail_stage editor "the editor's picture differs from the Linux snapshot"
            fi
        else
            fail_stage editor "the open and close cycles failed"
        fi
        ;;
    realtime)
        cross_check_programs
        if timeout 120 xvfb-run -a "$WINDOWS_DIR/wine-run.sh" "$win_check" realtime "$bundle" | tr -d '\r' \
            | tee "$work/realtime.log"; then
            stage_end realtime "$(tail -n 1 "$work/realtime.log")"
        else
            fail_stage realtime "the module touched the heap in process(), or the hook saw nothing"
        fi
        ;;
    unload)
        cross_check_programs
        runs=10 survived=0
        for ((run = 1; run <= runs; run++)); do
            if timeout 120 xvfb-run -a "$WINDOWS_DIR/wine-run.sh" "$win_check" careless "$bundle" 2>&1 | tr -d '\r' \
                | tee "$work/careless-$run.log" | grep -q 'still running$'; then
                survived=$((survived + 1))
            else
                tail -n 3 "$work/careless-$run.log"
                fail_stage unload "careless run $run did not survive the unload"
            fi
        done
        echo "careless host, no shutdown call, then ExitDll and FreeLibrary: $survived of $runs runs survived"
        if timeout 120 xvfb-run -a "$WINDOWS_DIR/wine-run.sh" "$win_check" proper "$bundle" | tr -d '\r'; then
            :
        else
            fail_stage unload "after a proper shutdown the module stayed in the process"
        fi
        stage_end unload "$survived of $runs careless runs survived"
        ;;
    esac
done

if [ ${#failures[@]} -gt 0 ]; then
    printf '[tanu] failed: %s\n' "${failures[@]}" >&2
    exit 1
fi
log "all stages passed: ${stages[*]}"
