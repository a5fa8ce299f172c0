# What the tests of TANU.lv2 in Debian's own LV2 hosts share. Sourced, not run.
#   lv2_begin <TANU.lv2>   checks the bundle, points LV2_PATH at its folder, makes $work (removed at exit)
#   rms_db <wav> [channel] the RMS level in dB after the first 0.1 s (a filter's onset left out)
#   jack_begin             a private JACK server on the dummy driver (48 kHz, 512-frame periods),
#                          stopped at exit; its name is in JACK_DEFAULT_SERVER, so parallel tests
#                          never share one
#   tone_begin             a 3.5 kHz tone on that server (jack_metro), its port in $tone_port
#   gain_through <client>  records the tone and <client>'s left output for 2 s and prints the
#                          output's level against the tone's, in dB
# shellcheck shell=bash

# shellcheck disable=SC2034 # read by the scripts that source this file
plugin_uri=urn:pellruna:tanu

fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }
note() { printf '%s\n' "$*"; }

# Processes the test started, stopped at exit in the reverse order (the host before its server).
started=()
stop_started() {
    local i pid
    for ((i = ${#started[@]} - 1; i >= 0; i--)); do
        pid=${started[i]}
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ -n "${work:-}" ]; then rm -rf "$work"; fi
}

lv2_begin() {
    local bundle=$1
    if [ ! -f "$bundle/manifest.ttl" ] || [ ! -f "$bundle/TANU.so" ]; then fail "no LV2 bundle at $bundle"; fi
    LV2_PATH=$(cd "$bundle/.." && pwd)
    export LV2_PATH
    work=$(mktemp -d)
    trap stop_started EXIT
    trap 'exit 130' INT TERM
}

rms_db() {
    local remix=()
    if [ -n "${2:-}" ]; then remix=(remix "$2"); fi
    sox -V1 "$1" -n trim 0.1 "${remix[@]}" stats 2>&1 | awk '/^RMS lev dB/ { print $4 }'
}

# Prints the difference <a> - <b> of two levels, and fails unless it is within <tolerance> of <want>.
expect_db() { # <what> <got dB> <want dB> <tolerance dB>
    awk -v what="$1" -v got="$2" -v want="$3" -v tol="$4" 'BEGIN {
        if (got == "" || got !~ /^-?[0-9.]+$/) { printf "FAIL: %s: no level measured\n", what > "/dev/stderr"; exit 1 }
        d = got - want; if (d < 0) d = -d
        printf "%s: %+.2f dB (want %+.2f, within %.2f)\n", what, got, want, tol
        if (d > tol) { printf "FAIL: %s is %+.2f dB, not %+.2f\n", what, got, want > "/dev/stderr"; exit 1 }
    }'
}

jack_begin() {
    command -v jackd >/dev/null || fail "jackd is not installed (Debian package jackd2)"
    JACK_DEFAULT_SERVER="tanu-lv2-$$-$RANDOM"
    # The dummy driver keeps time without a sound card; no real-time scheduling, which needs limits
    # a test machine need not grant, and no device reservation through D-Bus. In step with its
    # clients (--sync): the server waits up to its timeout (500 ms) for a cycle to finish, so a busy
    # machine makes the cycles late rather than dropping one from a recording.
    export JACK_DEFAULT_SERVER JACK_NO_AUDIO_RESERVATION=1
    jackd --no-realtime --sync --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
    started+=($!)
    if ! jack_wait --wait --timeout 10 >/dev/null 2>&1; then
        cat "$work/jackd.log" >&2
        fail "the JACK server $JACK_DEFAULT_SERVER did not start"
    fi
}

# Waits up to 10 s for a JACK port.
wait_for_port() {
    local i
    for ((i = 0; i < 100; i++)); do
        if jack_lsp 2>/dev/null | grep -qx "$1"; then return 0; fi
        sleep 0.1
    done
    fail "no JACK port $1"
}

tone_begin() {
    # One beat a second, the tone sounding for 950 ms of it with 1 % ramps at each end.
    jack_metro --name tone --frequency 3500 --amplitude 0.2 --bpm 60 --duration 950 --attack 1 --decay 1 \
        >"$work/tone.log" 2>&1 &
    started+=($!)
    tone_port=tone:60_bpm
    wait_for_port "$tone_port"
}

gain_through() {
    local client=$1 rec="$work/rec-$RANDOM.wav"
    wait_for_port "$client:out_l"
    jack_connect "$tone_port" "$client:in_l" 2>/dev/null || true # already connected is fine
    # Two seconds of JACK's time; a server whose cycles stopped would keep jack_rec waiting for ever.
    timeout 30 jack_rec -f "$rec" -d 2 -b 32 "$tone_port" "$client:out_l" >/dev/null 2>&1 ||
        { cat "$work/jackd.log" >&2; fail "jack_rec did not record 2 s of $client within 30 s"; }
    awk -v tone="$(rms_db "$rec" 1)" -v out="$(rms_db "$rec" 2)" 'BEGIN {
        if (tone !~ /^-?[0-9.]+$/ || out !~ /^-?[0-9.]+$/ || tone < -40) exit 1
        printf "%.3f\n", out - tone }' || fail "no tone recorded in $rec"
}
