#!/usr/bin/env python3
"""Writes the LV2 fuzzers' seed corpora: lv2-state gets the golden processor states as a host hands
them back (whole, empty, cut short and damaged, under each of the host's choices), lv2-ports the
host's lives in actions (usual ones, odd values on every port, shared and crossed buffers, every
type and size of the maximum block length, no map). Run from this directory; the output is
committed, so the fuzzers need no generator. The encodings are those the fuzzers' opening comments
describe."""
import os
import struct

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "golden", "processor")


def write(directory, name, data):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def golden(name):
    with open(os.path.join(GOLDEN, name + ".state"), "rb") as f:
        return f.read()


# lv2-state: choices, block-length byte, port setting, then the chunk.
NO_MAP, STRING, UNMAPPED, OPTIONS, PORTS, BYPASS, NOTHING, IN_PLACE = 1, 4, 6, 8, 16, 32, 64, 128


def state_input(chunk, choices=0, length=0, setting=0):
    return bytes([choices, length, setting]) + chunk


mixed = golden("mixed")
damaged = bytearray(mixed)
damaged[4] ^= 0x40  # the length field
damaged[len(mixed) // 2] = 0xC3  # a lead byte without its continuation
lv2_state = {
    "empty": b"",
    "choices-only": bytes([PORTS]),
    "default": state_input(golden("default")),
    "extremes": state_input(golden("extremes")),
    "mixed": state_input(mixed),
    "mixed-over-connected-ports": state_input(mixed, PORTS, setting=0b11100100),
    "extremes-bypassed-in-place": state_input(golden("extremes"), PORTS | BYPASS | IN_PLACE, setting=0xFF),
    "mixed-with-a-maximum-of-7": state_input(mixed, OPTIONS | PORTS, length=7, setting=0x1B),
    "mixed-without-a-map": state_input(mixed, NO_MAP | PORTS),
    "mixed-as-a-string": state_input(mixed, STRING),
    "mixed-of-an-unmapped-type": state_input(mixed, UNMAPPED),
    "mixed-not-retrieved": state_input(mixed, NOTHING | PORTS, setting=0x55),
    "mixed-truncated": state_input(mixed[: len(mixed) // 2]),
    "mixed-header-only": state_input(mixed[:8]),
    "mixed-damaged": state_input(bytes(damaged), PORTS, setting=0xAA),
}
for name, data in lv2_state.items():
    write("corpus/lv2-state", name, data)

# lv2-ports: sample-rate index, features, eight option bytes, then actions.
RATES = {44100: 0, 48000: 1, 96000: 2, 22050: 3, 8000: 4, 192000: 5, 1000: 6, 384000: 7}
TYPES = {"int": 0, "long": 1, "float": 2, "chunk": 3, "unmapped": 4}
SIZES = {4: 0, 8: 1, 1: 2, 2: 3, 0: 4, 3: 5, 16: 6, 5: 7}
SPECIAL = {"nan": 0, "-nan": 1, "snan": 2, "inf": 3, "-inf": 4, "max": 5, "lowest": 6, "1e30": 7,
           "denorm": 8, "-denorm": 9, "min": 10, "-0": 11, "0": 12, "9": 13, "-9": 14}


def header(rate=48000, no_map=False, option=None):
    """option: (type, size, value) of maxBlockLength, or None for no options feature."""
    bits = 1 if no_map else 0
    value = b"\0" * 8
    if option is not None:
        kind, size, number = option
        bits |= 2 | TYPES[kind] << 2 | SIZES[size] << 5
        value = struct.pack("<q", number)
    return bytes([RATES[rate], bits]) + value


def special(cell, name):
    return bytes([0, cell, SPECIAL[name]])


def steps(cell, hundredths):
    return bytes([0, cell, 64]) + struct.pack("<h", hundredths)


def raw(cell, value):
    return bytes([0, cell, 200]) + struct.pack("<f", value)


def connect(port, where):
    return bytes([1, port, where])


def fill(buffer, pattern, parameter=0, values=b""):
    return bytes([2, buffer, pattern, parameter]) + values


def run(frames):
    return bytes([3]) + struct.pack("<H", frames)


ACTIVATE, SAVE = bytes([4]), bytes([5])


def restore_own():
    return bytes([6, 0])


def restore_chunk(chunk, how=1):
    return bytes([6, how]) + struct.pack("<H", len(chunk)) + chunk


def sync(second_thread=True):
    return bytes([7, 1 if second_thread else 0])


# Ports 0..3 to buffers 0..3, the gains to cells 0..3, enabled to cell 4 (set to 1).
SEPARATE = connect(0, 0) + connect(1, 1) + connect(2, 2) + connect(3, 3)
IN_PLACE = connect(0, 0) + connect(1, 1) + connect(2, 0) + connect(3, 1)
# Each output on the other channel's input; and only one of them so.
CROSSED = connect(0, 0) + connect(1, 1) + connect(2, 1) + connect(3, 0)
LEFT_ON_RIGHT_OUTPUT = connect(0, 0) + connect(1, 1) + connect(2, 2) + connect(3, 0)
CONTROLS = b"".join(connect(4 + i, i) for i in range(5)) + raw(4, 1.0)
NOISE = fill(0, 2, 7) + fill(1, 1, 40)

usual = (SEPARATE + CONTROLS + NOISE + steps(0, 650) + steps(1, -225) + steps(2, 900) + steps(3, -900) + run(512)
         + SAVE + steps(0, 0) + run(512) + restore_own() + run(512) + sync() + sync(False) + run(0))
lv2_ports = {
    "usual-life": header() + usual,
    "usual-life-in-place": header() + IN_PLACE + CONTROLS + NOISE + steps(2, 300) + run(4096) + run(4096),
    "crossed-buffers-bypassed": header() + CROSSED + CONTROLS + NOISE + raw(4, 0.0) + run(256),
    "crossed-buffers": header() + CROSSED + CONTROLS + NOISE + steps(1, 900) + run(256) + run(256),
    "left-input-on-the-right-output-bypassed": header() + LEFT_ON_RIGHT_OUTPUT + CONTROLS + NOISE + raw(4, 0.0) + run(256),
    "one-input-for-both": header() + connect(0, 0) + connect(1, 0) + connect(2, 2) + connect(3, 3) + CONTROLS + NOISE + run(300),
    "not-numbers-on-every-port": header() + SEPARATE + CONTROLS + NOISE + steps(0, 300) + run(64)
    + b"".join(special(c, n) for c, n in [(0, "nan"), (1, "-nan"), (2, "inf"), (3, "-inf"), (4, "snan")]) + run(64) + sync(),
    "out-of-range-values": header() + SEPARATE + CONTROLS + NOISE
    + special(0, "max") + special(1, "lowest") + special(2, "1e30") + raw(3, 9.004999) + run(128)
    + raw(0, 12.0) + raw(1, -1e9) + raw(2, 4.4449997) + raw(3, -9.000001) + run(128),
    "tiny-values": header() + SEPARATE + CONTROLS + NOISE
    + special(0, "denorm") + special(1, "-denorm") + special(2, "min") + special(3, "-0") + run(128) + fill(0, 4) + run(128),
    "huge-input-then-activate": header() + SEPARATE + CONTROLS + fill(0, 6, 0, struct.pack("<Bf", 200, 3e38))
    + run(64) + ACTIVATE + NOISE + run(64),
    "nothing-connected": header() + run(100) + ACTIVATE + run(0) + SAVE + restore_own() + sync(),
    "unknown-ports": header() + connect(9, 0) + connect(15, 1) + connect(255, 2) + SEPARATE + NOISE + run(64),
    "disconnect-while-running": header() + SEPARATE + CONTROLS + NOISE + run(64) + connect(2, 4) + run(64)
    + connect(2, 2) + connect(4, 6) + steps(0, 500) + run(64),
    "no-map": header(no_map=True, option=("int", 4, 64)) + SEPARATE + CONTROLS + NOISE + run(256) + SAVE + restore_own() + sync(),
    "restore-golden-then-ports": header() + SEPARATE + CONTROLS + NOISE + run(64) + restore_chunk(golden("mixed"))
    + run(64) + steps(1, 125) + run(64) + SAVE + restore_chunk(golden("extremes")) + restore_own() + run(64),
    "restore-damaged": header() + SEPARATE + CONTROLS + restore_chunk(bytes(damaged)) + restore_chunk(mixed[:40])
    + restore_chunk(mixed, how=2) + restore_chunk(mixed, how=3) + run(64),
    "bypass-then-on": header() + SEPARATE + CONTROLS + NOISE + raw(4, 0.25) + run(200) + raw(4, 0.5) + run(200) + special(4, "nan") + run(200),
}
for rate in RATES:
    lv2_ports[f"rate-{rate}"] = header(rate) + SEPARATE + CONTROLS + NOISE + steps(3, 900) + run(1000)
for kind in TYPES:
    for size in SIZES:
        lv2_ports[f"maximum-{kind}-{size}-bytes"] = (header(option=(kind, size, 100)) + SEPARATE + CONTROLS + NOISE
                                                    + steps(0, 450) + run(400) + run(399) + run(1))
for name, number in [("zero", 0), ("negative", -5), ("one", 1), ("2^31", 1 << 31), ("2^40", 1 << 40), ("-1", -1)]:
    lv2_ports[f"maximum-long-8-bytes-{name}"] = header(option=("long", 8, number)) + SEPARATE + CONTROLS + NOISE + run(2000)
for name, data in lv2_ports.items():
    write("corpus/lv2-ports", name, data)
