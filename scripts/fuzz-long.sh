#!/usr/bin/env bash
# A long fuzz run, outside CI: builds the AddressSanitizer + UndefinedBehaviorSanitizer tree (as CI
# does, in build/asan) and runs the named fuzz targets for the given time each, all at once, at a
# lower priority so that a shared machine stays usable.
#
# Usage: scripts/fuzz-long.sh [--minutes N | --processor-minutes N] [--value-profile TARGET]... [TARGET...]
#
# TARGET is a corpus name (state, vst3, call-sequence, unload-sequence, render-input, lv2-state,
# lv2-ports) or an executable name (TANUStateFuzzer ...); with none, every target runs. N defaults
# to 30 minutes of wall time. With --processor-minutes, each target runs until it has used N minutes of processor
# time (with its child processes), however long that takes beside other work, but at most four
# times N of wall time; run no more targets at once than there are cores. A target
# named with --value-profile also steers by the values its comparisons see (-use_value_profile=1).
# unload-sequence runs each batch of inputs in a child process (-fork=1): a module that had to keep
# itself loaded stays so for the rest of its process, and the unload would no longer be exercised.
# Each target's corpus grows in build/fuzz/<name>, its log is build/fuzz/<name>.log, and a crash
# leaves its input in build/fuzz/crashes: copy it into tests/reliability/fuzz/corpus/<name> with the
# fix, as regression-<what> (render-input's as broken-fuzz-found-<what>: the host's tests render
# every file there and expect a broken-* one to be refused). Exits non-zero if any target found a
# fault.
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/lib/common.sh"
# shellcheck source=scripts/lib/fuzz.sh
. "$REPO_ROOT/scripts/lib/fuzz.sh"

minutes=30 processor_minutes=
chosen=() value_profile=()
target_named() { # <name> -> target:name
    local t
    for t in "${FUZZ_TARGETS[@]}"; do
        if [ "$1" = "${t%%:*}" ] || [ "$1" = "${t#*:}" ]; then echo "$t"; return; fi
    done
    die "unknown fuzz target '$1' (known: ${FUZZ_TARGETS[*]})"
}
while [ $# -gt 0 ]; do
    case $1 in
        --minutes) [ $# -ge 2 ] || die "--minutes needs a number"; minutes=$2; shift 2 ;;
        --processor-minutes) [ $# -ge 2 ] || die "--processor-minutes needs a number"; processor_minutes=$2; shift 2 ;;
        --value-profile) [ $# -ge 2 ] || die "--value-profile needs a target"; value_profile+=("$(target_named "$2")"); shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) chosen+=("$(target_named "$1")"); shift ;;
    esac
done
if ! [[ $minutes =~ ^[0-9]+$ ]] || [ "$minutes" -eq 0 ]; then die "--minutes takes a whole number of minutes above 0"; fi
if [ -n "$processor_minutes" ]; then
    if ! [[ $processor_minutes =~ ^[0-9]+$ ]] || [ "$processor_minutes" -eq 0 ]; then
        die "--processor-minutes takes a whole number of minutes above 0"
    fi
    export FUZZ_PROCESSOR_SECONDS=$((processor_minutes * 60))
    minutes=$((processor_minutes * 4))
fi
[ ${#chosen[@]} -gt 0 ] || chosen=("${FUZZ_TARGETS[@]}")

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
setup_ccache
sanitizer_environment
use_no_display # a fuzzer that reached an X server another tool started would die when that server stops
# shellcheck disable=SC2119 # no targets beyond the fuzzers, which the function adds itself
build_asan_tree

log "fuzzing ${chosen[*]} for ${processor_minutes:+$processor_minutes minutes of processor time, at most }$minutes minutes each, all at once"
runs=()
for t in "${chosen[@]}"; do
    flags=()
    [[ " ${value_profile[*]} " == *" $t "* ]] && flags+=(-use_value_profile=1)
    [ "${t#*:}" = unload-sequence ] && flags+=(-fork=1)
    FUZZ_NICE=10 run_fuzzer "$t" $((minutes * 60)) "${flags[@]}" & runs+=($! "$t")
done
wait_for_fuzzers "${runs[@]}"
