#!/usr/bin/env bash
# Measures TANU's performance: Google Benchmark timings side by side with the plain-cascade floor,
# callgrind instruction counts per block, the heap one instance holds, the cost per frame against
# ZamEQ2 through the framework's hosting (peer) and through the bare VST3 interfaces (vst3), many
# instances in one process (instances) and many open editors on a virtual display (editors); and
# the LV2 against the VST3 per frame through a host's block call (lv2); the tarball's portable x86-64
# module against this build's through the same VST3 measure (portable:
# needs build/portable-amd64, from release/build-portable.sh; not part of all); and what a host pays
# to load and start each plug-in and to open its window, and what 16 of its instances cost at rest,
# every run a fresh process (startup).
#
# Usage: scripts/bench.sh [time|instructions|memory|peer|vst3|lv2|instances|editors|portable|startup|all]   (default: all)
#
# Environment: REPETITIONS (default 7) repetitions of every benchmark, interleaved at random so that
# the processor and its floor share the machine's load; MIN_TIME (default 0.2) seconds per repetition.
# STARTUP_RUNS (default 20) fresh processes of each plug-in for startup, REST_RUNS (default 5) for its
# at-rest part (8 s each).
# Results go to build/bench/.
set -euo pipefail
# shellcheck source=scripts/lib/common.sh
. "$(dirname "$0")/lib/common.sh"
help_requested "$@"

what=${1:-all}
case "$what" in time|instructions|memory|peer|vst3|lv2|instances|editors|portable|startup|all) ;; *) die "unknown part '$what'" ;; esac

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${HOST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" "${BENCH_TOOL_PACKAGES[@]}"
setup_ccache

build=$RELEASE_TREE
out="$BUILD_DIR/bench"
mkdir -p "$out"
configure_and_build "$build" Release TANUBenchmarks TANUProfile TANUInstanceBenchmarks TANUStartupBenchmarks tanu-host TANULv2Render \
    -- -DTANU_BUILD_BENCHMARKS=ON -DTANU_VST3_VALIDATOR="$("$REPO_ROOT/scripts/lib/get-validator.sh")"
benchmarks="$build/benchmarks/TANUBenchmarks"
profile="$build/benchmarks/TANUProfile"
instances="$build/benchmarks/TANUInstanceBenchmarks"
startup="$build/benchmarks/TANUStartupBenchmarks"
host=$(tree_host "$build")

# The peer: Debian's ZamEQ2, two bells and two shelves, mono only. Both run with the same four
# bands, as benchmarks/RunningInstance.h sets them (the one place they are written), which the
# benchmark program prints for tanu-host: "title=value" a line.
peer=/usr/lib/vst3/ZamEQ2.vst3
tanu_settings=() peer_settings=()
while IFS= read -r s; do tanu_settings+=(--set "$s"); done < <("$instances" --settings=TANU)
while IFS= read -r s; do peer_settings+=("$s"); done < <("$instances" --settings=ZamEQ2)
if [ ${#tanu_settings[@]} -eq 0 ] || [ ${#peer_settings[@]} -eq 0 ]; then
    die "$instances did not print the plug-ins' settings"
fi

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

# The instructions callgrind counts in the functions matching <toggle> while the command runs.
callgrind_count() { # <toggle> <command...>
    local toggle=$1; shift
    valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect="$toggle" "$@" 2>&1 \
        | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

# Instructions per block: the difference between n and 2n blocks, so one-off costs cancel out.
per_block() {
    local toggle=$1 kind=$2 size=$3 channels=$4
    local n=$(( 204800 / size < 100 ? 100 : 204800 / size ))
    local one two
    one=$(callgrind_count "$toggle" "$profile" "$kind" "$size" "$channels" "$n")
    two=$(callgrind_count "$toggle" "$profile" "$kind" "$size" "$channels" $((2 * n)))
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
        echo "per-block cost, stereo: the straight line through the 64- and 4096-sample counts"
        awk '$1 == 2 && $2 == 64 { p64 = $3; f64 = $4 } $1 == 2 && $2 == 4096 { p4k = $3; f4k = $4 }
             END { slope = (p4k - p64) / (4096 - 64); fixed = p64 - 64 * slope;
                   fslope = (f4k - f64) / (4096 - 64); ffixed = f64 - 64 * fslope;
                   printf "processor: %.2f instructions per frame, %.0f per block (%.1f%% of a 64-sample block)\n",
                          slope, fixed, 100 * fixed / p64;
                   printf "floor:     %.2f instructions per frame, %.0f per block\n", fslope, ffixed;
                   printf "per frame, a 64-sample stereo block costs %.3fx what a 4096-sample block does\n",
                          (p64 / 64) / (p4k / 4096) }' \
            "$out/instructions.dat.tmp"
    } | tee "$out/instructions.txt"
    rm -f "$out/instructions.dat.tmp"
}

# Instructions per stereo frame through one bundle, hosted by tanu-host bench: the difference between
# 4 s and 2 s of noise, so that loading and the first blocks cancel out.
host_per_frame() {
    local block=$1; shift
    local one two
    one=$(callgrind_count '*Track::processBlock*' "$host" bench --seconds 2 --rounds 1 --block "$block" "$@")
    two=$(callgrind_count '*Track::processBlock*' "$host" bench --seconds 4 --rounds 1 --block "$block" "$@")
    awk -v a="$one" -v b="$two" 'BEGIN { printf "%.1f", (b - a) / 96000 }'
}

run_peer() {
    [ -d "$peer" ] || die "$peer is missing; Debian's zam-plugins package should have installed it"
    local peer_set=() s
    for s in "${peer_settings[@]}"; do peer_set+=(--against-set "$s"); done

    log "side by side with ZamEQ2: 60 s of stereo noise, 512-sample blocks, turns alternating"
    "$host" bench --seconds 60 --rounds "${PEER_ROUNDS:-7}" --block 512 "${tanu_settings[@]}" \
        --against "$peer" "${peer_set[@]}" 2>&1 | grep -v '^DPF warning' | tee "$out/peer-time.txt"

    log "instructions per frame through tanu-host bench, each bundle alone"
    {
        echo "instructions per stereo frame (callgrind, tanu-host bench, everything below the host's block call):"
        printf '%-6s %10s %10s %8s\n' block TANU ZamEQ2 ratio
        local block t z peer_as_first=()
        for s in "${peer_settings[@]}"; do peer_as_first+=(--set "$s"); done
        for block in 64 128 256 512 1024 4096; do
            t=$(host_per_frame "$block" "${tanu_settings[@]}")
            z=$(host_per_frame "$block" --plugin "$peer" "${peer_as_first[@]}")
            printf '%-6s %10s %10s %8s\n' "$block" "$t" "$z" "$(awk -v a="$t" -v b="$z" 'BEGIN { printf "%.3f", a / b }')"
        done
    } | tee "$out/peer-instructions.txt"
}

# Instructions per stereo frame through the VST3 interfaces alone (the test host's raw calls, no
# framework on the host side): the difference between 4 s and 2 s of noise, whole blocks only.
vst3_per_frame() {
    local plugin=$1 block=$2 one two
    one=$(callgrind_count '*processTrackBlock*' "$instances" --profile="$plugin" --block="$block" --seconds=2)
    two=$(callgrind_count '*processTrackBlock*' "$instances" --profile="$plugin" --block="$block" --seconds=4)
    awk -v a="$one" -v b="$two" -v n="$block" \
        'BEGIN { fa = int(96000 / n) * n; fb = int(192000 / n) * n; printf "%.1f", (b - a) / (fb - fa) }'
}

run_vst3() {
    log "instructions per frame through the VST3 interfaces, TANU and ZamEQ2"
    {
        echo "instructions per stereo frame (callgrind, one track, everything below the host's process call):"
        printf '%-6s %10s %10s %8s\n' block TANU ZamEQ2 ratio
        local block t z
        for block in 32 64 128 512 4096; do
            t=$(vst3_per_frame TANU "$block")
            z=$(vst3_per_frame ZamEQ2 "$block")
            printf '%-6s %10s %10s %8s\n' "$block" "$t" "$z" "$(awk -v a="$t" -v b="$z" 'BEGIN { printf "%.3f", a / b }')"
        done

        # glibc copies large blocks with `rep movsb`, which callgrind counts once per byte moved; with
        # the threshold for it out of reach the same copies run as vector loops and count as such.
        echo
        echo "the same with glibc's memcpy kept off rep movsb (GLIBC_TUNABLES=glibc.cpu.x86_rep_movsb_threshold=$((1 << 30))):"
        for block in 512 4096; do
            t=$(GLIBC_TUNABLES=glibc.cpu.x86_rep_movsb_threshold=$((1 << 30)) vst3_per_frame TANU "$block")
            printf '%-6s %10s\n' "$block" "$t"
        done
    } | tee "$out/vst3-instructions.txt"

    log "instructions to create, connect, set up and activate one stereo track (the 6th less the 2nd)"
    {
        local plugin one two
        for plugin in TANU ZamEQ2; do
            one=$(callgrind_count '*RunningInstance::RunningInstance*' "$instances" --profile="$plugin" --seconds=0.01 --tracks=2)
            two=$(callgrind_count '*RunningInstance::RunningInstance*' "$instances" --profile="$plugin" --seconds=0.01 --tracks=6)
            echo "$plugin: $(( (two - one) / 4 )) instructions per stereo track"
        done
    } | tee "$out/creation-instructions.txt"
}

# TANU.lv2 against TANU.vst3, instructions per stereo frame through the host's block call with the
# same settings: lilv's run() into the LV2 client (TANULv2Render), the VST3 host's process call.
run_lv2() {
    local render="$build/tests/lv2host/TANULv2Render" block one two l v
    log "instructions per frame through run(): TANU.lv2 against TANU.vst3"
    {
        echo "instructions per stereo frame (callgrind, everything below the host's block call):"
        printf '%-6s %10s %10s %8s\n' block LV2 VST3 ratio
        for block in 64 512 4096; do
            one=$(callgrind_count '*renderOneBlock*' "$render" --block "$block" "${tanu_settings[@]}" --profile 2)
            two=$(callgrind_count '*renderOneBlock*' "$render" --block "$block" "${tanu_settings[@]}" --profile 4)
            l=$(awk -v a="$one" -v b="$two" -v n="$block" \
                'BEGIN { fa = int(96000 / n) * n; fb = int(192000 / n) * n; printf "%.1f", (b - a) / (fb - fa) }')
            v=$(vst3_per_frame TANU "$block")
            printf '%-6s %10s %10s %8s\n' "$block" "$l" "$v" "$(awk -v a="$l" -v b="$v" 'BEGIN { printf "%.3f", a / b }')"
        done
    } | tee "$out/lv2-instructions.txt"
}

# The portable module (static C++ runtime, built by Debian 11's GCC 10) against this build's, with the
# same host and measure as run_vst3; the test host loads the bundle TANU_VST3_BUNDLE names.
run_portable() {
    local portable block d p
    portable=$(tree_bundle "$(portable_tree amd64)")
    [ -f "$(bundle_module "$portable")" ] || die "no portable module: run release/build-portable.sh first"
    log "instructions per frame through the VST3 interfaces: the portable module against this build's"
    {
        echo "instructions per stereo frame (callgrind, one track, everything below the host's process call):"
        printf '%-6s %10s %10s %8s\n' block Debian portable change
        for block in 32 64 512 4096; do
            d=$(TANU_VST3_BUNDLE="$(tree_bundle "$build")" vst3_per_frame TANU "$block")
            p=$(TANU_VST3_BUNDLE="$portable" vst3_per_frame TANU "$block")
            printf '%-6s %10s %10s %7s%%\n' "$block" "$d" "$p" "$(awk -v a="$d" -v b="$p" 'BEGIN { printf "%+.2f", 100 * (b - a) / a }')"
        done
    } | tee "$out/portable-instructions.txt"
}

# Many tracks in one process, through the VST3 interfaces: creation, memory, and the time of a block
# per track at N = 1, 16, 64 and 256, on one thread and on two at once.
run_instances() {
    log "many instances: TANU and ZamEQ2, N = 1, 16, 64, 256"
    "$instances" --benchmark_repetitions="${REPETITIONS:-7}" --benchmark_enable_random_interleaving=true \
        --benchmark_min_time="${MIN_TIME:-0.2}" --benchmark_report_aggregates_only=true \
        --benchmark_out="$out/instances.json" --benchmark_out_format=json 2>&1 \
        | grep -v '^DPF warning' | tee "$out/instances.txt"
}

# 1, 8 and 32 editors open at once, each in its own window on a private X server.
run_editors() {
    ensure_packages "${HOST_TEST_PACKAGES[@]}"
    local n
    for n in 1 8 32; do
        log "$n editor(s) open at once"
        "$REPO_ROOT/scripts/lib/with-xvfb.sh" "$profile" editors "$n"
        echo
    done | tee "$out/editors.txt"
}

# Module load, first and further instance, and (with a display) the editor's first paint and close,
# each run a fresh process, TANU and ZamEQ2 interleaved: without a display, then on a private Xvfb one.
# The peer's own diagnostics on stderr (DPF's) are left out.
run_startup() {
    local runs=${STARTUP_RUNS:-20} options
    options=(--benchmark_repetitions="$runs" --benchmark_enable_random_interleaving=true
             --benchmark_report_aggregates_only=true --rest-runs="${REST_RUNS:-5}")
    log "start-up and at rest against ZamEQ2: $runs and ${REST_RUNS:-5} fresh processes of each, without a display, then with one"
    {
        echo "without a display:"
        DISPLAY=no-screen "$startup" "${options[@]}" 2>/dev/null
        echo
        echo "with a display (Xvfb):"
        "$REPO_ROOT/scripts/lib/with-xvfb.sh" "$startup" "${options[@]}" 2>/dev/null
    } | tee "$out/startup.txt"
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
    peer) run_peer ;;
    vst3) run_vst3 ;;
    lv2) run_lv2 ;;
    instances) run_instances ;;
    editors) run_editors ;;
    portable) run_portable ;;
    startup) run_startup ;;
    all) run_memory; run_editors; run_instructions; run_peer; run_vst3; run_lv2; run_instances; run_startup; run_time ;;
esac
