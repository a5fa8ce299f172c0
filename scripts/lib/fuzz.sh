# The instrumented build and the fuzz runs shared by scripts/sanitize.sh (CI) and scripts/fuzz-long.sh.
# Sourced after scripts/lib/common.sh.
# shellcheck shell=bash

# Every fuzz target, as <executable>:<corpus name>; the committed seeds are in
# tests/reliability/fuzz/corpus/<corpus name>.
FUZZ_TARGETS=(
    TANUStateFuzzer:state
    TANUVst3StateFuzzer:vst3
    TANUCallSequenceFuzzer:call-sequence
    TANUUnloadSequenceFuzzer:unload-sequence
    TANURenderInputFuzzer:render-input
    TANULv2StateFuzzer:lv2-state
    TANULv2PortFuzzer:lv2-ports
)
# shellcheck disable=SC2034 # read by scripts/sanitize.sh and scripts/fuzz-long.sh
{
    # The targets CI fuzzes, for a bounded time each: all of them.
    FUZZ_CI_TARGETS=("${FUZZ_TARGETS[@]}")
    FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev llvm-14)
}

# An instrumented bundle leaves the sanitizer runtime's symbols to the program that loads it, so the
# framework's --no-undefined for plug-in modules is lifted again (-z undefs) in these trees.
clang_tree() { # <dir> <sanitizer flags> <targets...> [-- <extra cmake arguments...>]
    local dir=$1 flags=$2; shift 2
    local targets=() extra=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=("$1"); shift; done
    [ "${1:-}" = "--" ] && { shift; extra=("$@"); }
    CC=clang-14 CXX=clang++-14 configure_and_build "$dir" RelWithDebInfo "${targets[@]}" -- \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
        "-DCMAKE_EXE_LINKER_FLAGS=$flags" "-DCMAKE_SHARED_LINKER_FLAGS=$flags" \
        "-DCMAKE_MODULE_LINKER_FLAGS=$flags -Wl,-z,undefs" \
        -DTANU_BUILD_TESTS=ON -DTANU_VST3_MANIFEST=OFF -DTANU_HOST_TESTS=OFF -DTANU_WARNINGS_AS_ERRORS=ON "${extra[@]}"
}

ASAN_TREE="$BUILD_DIR/asan"
ASAN_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -fsanitize=fuzzer-no-link"

# The AddressSanitizer + UndefinedBehaviorSanitizer tree. It also carries libFuzzer's coverage
# instrumentation, so the fuzzers link against the same framework objects as the tests.
build_asan_tree() { # <extra targets...>
    local targets=("$@") t
    for t in "${FUZZ_TARGETS[@]}"; do targets+=("${t%%:*}"); done
    clang_tree "$ASAN_TREE" "$ASAN_FLAGS" "${targets[@]}" -- -DTANU_FUZZERS=ON
}

sanitizer_environment() {
    local supp="$REPO_ROOT/tests/reliability/sanitizers" symbolizer common
    symbolizer=$(command -v llvm-symbolizer-14 || command -v /usr/lib/llvm-14/bin/llvm-symbolizer || true)
    common="print_stacktrace=1:halt_on_error=1${symbolizer:+:external_symbolizer_path=$symbolizer}"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:check_initialization_order=1:$common"
    # use_tls=0: clang 14's leak checker misreads a dynamic thread-local block of the loaded plug-in
    # in the VST3 host programs and crashes at exit ("Tracer caught signal 11"). Without thread-local
    # storage as a root it can only report more leaks, never fewer.
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0:use_tls=0"
    export UBSAN_OPTIONS="suppressions=$supp/ubsan.supp:$common"
    export TSAN_OPTIONS="suppressions=$supp/tsan.supp:second_deadlock_stack=1:$common"
}

FUZZ_DIR="$BUILD_DIR/fuzz"

# Processor ticks used so far by a process and every process under it, living or waited for.
processor_ticks_of_tree() { # <pid>
    # /proc/<pid>/stat with the command name (which may hold spaces) cut out: field 3 is the parent,
    # 13 to 16 the process's own and its waited children's user and system time
    cat /proc/[0-9]*/stat 2>/dev/null | sed 's/ (.*) / /' | awk -v root="$1" '
        { parent[$1] = $3; ticks[$1] = $13 + $14 + $15 + $16 }
        END {
            mine[root] = 1
            do { grew = 0; for (p in parent) if (!(p in mine) && (parent[p] in mine)) { mine[p] = 1; grew = 1 } } while (grew)
            for (p in mine) { sum += ticks[p]; list = list " " p }
            print sum + 0, list
        }'
}

# Stops a fuzzer and everything under it once together they have used the given processor time,
# and leaves a mark that it did, holding the seconds used (a stopped forked run does not wait for
# its children, so the shell's own timing would miss their share). libFuzzer stops cleanly on
# SIGTERM, with its final statistics. Not SIGINT: a forked run's parent starts each batch with
# system(), which ignores SIGINT meanwhile.
stop_at_processor_time() { # <pid> <seconds> <mark file>
    local pid=$1 hz ticks tree
    hz=$(getconf CLK_TCK)
    local limit=$(( $2 * hz ))
    while kill -0 "$pid" 2>/dev/null; do
        sleep 5
        read -r ticks tree < <(processor_ticks_of_tree "$pid")
        if [ "$ticks" -ge "$limit" ]; then
            echo "$((ticks / hz))" > "$3"
            # shellcheck disable=SC2086 # the list of process IDs is meant to split
            kill -TERM $tree 2>/dev/null || true
            return
        fi
    done
}

# Runs one target for the given time. It starts from the committed seeds plus what earlier runs in
# this tree found (build/fuzz/<name>); a crash leaves its input under build/fuzz/crashes and makes
# the function fail. The log is build/fuzz/<name>.log; build/fuzz/<name>.times gets the start, the
# end and the processor time used. With FUZZ_NICE set, it runs at that niceness. With
# FUZZ_PROCESSOR_SECONDS set, the run ends when the target has used that much processor time, or
# at the given wall time if that comes first: on a shared machine an hour of wall time can be
# a few minutes of fuzzing. Further libFuzzer flags (-use_value_profile=1, -fork=1 ...) follow the
# seconds.
run_fuzzer() { # <target:name> <seconds> [libFuzzer flags...]
    local target=${1%%:*} name=${1#*:} seconds=$2 status=0 pid watcher='' mark; shift 2
    mkdir -p "$FUZZ_DIR/$name" "$FUZZ_DIR/crashes"
    mark="$FUZZ_DIR/$name.processor-time-reached"
    rm -f "$mark"
    echo "start $(date -u +%FT%TZ) $target ${seconds}s${FUZZ_PROCESSOR_SECONDS:+ processor ${FUZZ_PROCESSOR_SECONDS}s} $*" >> "$FUZZ_DIR/$name.times"
    local TIMEFORMAT="cpu user %3Us system %3Ss wall %3Rs"
    { time {
        ${FUZZ_NICE:+nice -n "$FUZZ_NICE"} "$ASAN_TREE/tests/reliability/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
            -max_len=65536 -print_final_stats=1 -artifact_prefix="$FUZZ_DIR/crashes/$name-" "$@" \
            "$FUZZ_DIR/$name" "$REPO_ROOT/tests/reliability/fuzz/corpus/$name" > "$FUZZ_DIR/$name.log" 2>&1 &
        pid=$!
        [ -z "${FUZZ_PROCESSOR_SECONDS:-}" ] || { stop_at_processor_time "$pid" "$FUZZ_PROCESSOR_SECONDS" "$mark" & watcher=$!; }
        wait "$pid" || status=$?
        [ -z "$watcher" ] || { kill "$watcher" 2>/dev/null || true; wait "$watcher" 2>/dev/null || true; }
    }; } 2>> "$FUZZ_DIR/$name.times"
    # stopped by the processor-time limit: libFuzzer's exit status for an interrupted run is 72
    if [ -f "$mark" ] && { [ "$status" -eq 72 ] || [ "$status" -eq 0 ]; }; then
        status=0
        echo "processor time reached: $(cat "$mark")s, the fuzzer and its children" >> "$FUZZ_DIR/$name.times"
    fi
    echo "end $(date -u +%FT%TZ) exit $status" >> "$FUZZ_DIR/$name.times"
    return $status
}

# One line on how a run went, from its log.
fuzz_summary() { # <target:name> <exit status>
    local name=${1#*:} status=$2 runs progress
    runs=$(grep -E 'stat::number_of_executed_units' "$FUZZ_DIR/$name.log" | awk '{print $2}' | tail -n 1 || true)
    # A -fork=1 parent counts none of its children's executions in its final statistics (0, when it
    # prints them at all); its progress lines start with the count of all of them.
    progress=$(grep -oE '^#[0-9]+' "$FUZZ_DIR/$name.log" | tail -n 1 | tr -d '#' || true)
    if [ -z "$runs" ] || { [ -n "$progress" ] && [ "$progress" -gt "$runs" ]; }; then runs=$progress; fi
    if [ "$status" -eq 0 ]; then
        log "fuzzer $name: ${runs:-?} executions, corpus $(find "$FUZZ_DIR/$name" -type f | wc -l) files, no fault"
    else
        log "fuzzer $name found a fault; its input is in $FUZZ_DIR/crashes. Log:"
        tail -n 60 "$FUZZ_DIR/$name.log" >&2
    fi
}

# Waits for fuzz runs started in the background (run_fuzzer ... &) and says how each went. Fails if
# any found a fault.
wait_for_fuzzers() { # <pid> <target:name> [<pid> <target:name>]...
    local status=0
    while [ $# -gt 0 ]; do
        if wait "$1"; then fuzz_summary "$2" 0; else fuzz_summary "$2" 1; status=1; fi
        shift 2
    done
    return $status
}

# Runs the given targets for the given time each, two at a time (one a core). Fails if any found a
# fault.
run_fuzzers_in_pairs() { # <seconds> <target:name...>
    local seconds=$1 status=0 runs; shift
    while [ $# -gt 0 ]; do
        runs=()
        for _ in 1 2; do
            [ $# -gt 0 ] || break
            run_fuzzer "$1" "$seconds" & runs+=($! "$1"); shift
        done
        wait_for_fuzzers "${runs[@]}" || status=1
    done
    return $status
}
