#!/usr/bin/env bash
# Measures TANU's performance: Google Benchmark timings side by side with the plain-cascade floor,
# callgrind instruction counts per block, and the heap one instance holds.
#
#   scripts/bench.sh [time|instructions|memory|all]   (default: all)
#
# Environment: REPETITIONS (default 7) repetitions of every benchmark, interleaved at random so that
# the processor and its floor share the machine's load; MIN_TIME (default 0.2) seconds per repetition.
# Results go to build/bench/.
set -euo pipefail
REPO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$REPO_ROOT/scripts/lib.sh"

what=${1:-all}
case "$what" in time|instructions|memory|all) ;; *) die "unknown part '$what'" ;; esac

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" "${BENCH_TOOL_PACKAGES[@]}"
setup_ccache

build="$REPO_ROOT/build/release"
out="$REPO_ROOT/build/bench"
mkdir -p "$out"
configure_and_build "$build" Release TANUBenchmarks TANUProfile -- -DTANU_BUILD_BENCHMARKS=ON
benchmarks="$build/benchmarks/TANUBenchmarks"
profile="$build/benchmarks/TANUProfile"

machine() {
    echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores," \
         "load $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "compiler: $(c++ --version | head -1); build type Release"
}

run_time() {
    local reps=${REPETITIONS:-7} min_time=${MIN_TIME:-0.2}
    log "timing: $reps interleaved repetitions of every benchmark"
    "$benchmarks" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
        --benchmark_min_time="$min_time" --benchmark_report_aggregates_only=true \
        --benchmark_out="$out/benchmarks.json" --benchmark_out_format=json | tee "$out/benchmarks.txt"

    echo
    echo "median CPU time per sample and channel, processor against the plain cascade (same run):"
    jq -r '
        [.benchmarks[] | select(.aggregate_name == "median")] as $m
        | ($m | map({ key: .run_name, value: . }) | from_entries) as $by
        | $m[] | select(.run_name | startswith("ProcessBlock/"))
        | . as $p | $by[$p.run_name | sub("^ProcessBlock"; "Floor")] as $f
        | select($f != null)
        | "\($p.run_name | sub("ProcessBlock/"; ""))\tprocessor \($p.per_sample * 1e9 * 1000 | round / 1000) ns"
          + "\tfloor \($f.per_sample * 1e9 * 1000 | round / 1000) ns\tratio \($p.per_sample / $f.per_sample * 1000 | round / 1000)"
    ' "$out/benchmarks.json" | tee "$out/ratios.txt"
}

# Instructions in the collected function for `blocks` calls, from callgrind.
collected() {
    local toggle=$1; shift
    valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect="$toggle" "$profile" "$@" 2>&1 \
        | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

# Instructions per block: the difference between n and 2n blocks, so one-off costs cancel out.
per_block() {
    local toggle=$1 kind=$2 size=$3 channels=$4
    local n=$(( 204800 / size < 100 ? 100 : 204800 / size ))
    local one two
    one=$(collected "$toggle" "$kind" "$size" "$channels" "$n")
    two=$(collected "$toggle" "$kind" "$size" "$channels" $((2 * n)))
    echo $(( (two - one) / n ))
}

run_instructions() {
    log "counting instructions with callgrind"
    {
        echo "instructions per block (callgrind, processBlock alone; floor: one plain-cascade block):"
        printf '%-9s %-6s %12s %12s %10s %12s\n' channels block processor floor ratio "proc/frame"
        local channels size p f
        for channels in 1 2; do
            for size in 16 64 256 1024 4096; do
                p=$(per_block 'TANUAudioProcessor::processBlock(*' process "$size" "$channels")
                f=$(per_block 'processFloorBlock*' floor "$size" "$channels")
                printf '%-9s %-6s %12s %12s %10s %12s\n' "$channels" "$size" "$p" "$f" \
                    "$(awk -v a="$p" -v b="$f" 'BEGIN { printf "%.3f", a / b }')" \
                    "$(awk -v a="$p" -v n="$size" 'BEGIN { printf "%.2f", a / n }')"
                echo "$channels $size $p $f" >> "$out/instructions.dat.tmp"
            done
        done
        echo
        echo "fixed cost per block: stereo instructions at 64 samples less 64 frames at the 4096-sample rate per frame"
        awk '$1 == 2 && $2 == 64 { p64 = $3 } $1 == 2 && $2 == 4096 { p4k = $3 }
             END { perFrame = p4k / 4096; fixed = p64 - 64 * perFrame;
                   printf "processor: %.1f instructions per frame at 4096, fixed %.0f per block, %.1f%% of a 64-sample stereo block\n",
                          perFrame, fixed, 100 * fixed / p64;
                   printf "per frame, a 64-sample stereo block costs %.3fx what a 4096-sample block does\n", (p64 / 64) / perFrame }' \
            "$out/instructions.dat.tmp"
    } | tee "$out/instructions.txt"
    rm -f "$out/instructions.dat.tmp"
}

run_memory() {
    log "heap held by one instance"
    "$profile" memory | tee "$out/memory.txt"
}

machine | tee "$out/machine.txt"
case "$what" in
    time) run_time ;;
    instructions) run_instructions ;;
    memory) run_memory ;;
    all) run_memory; run_instructions; run_time ;;
esac
