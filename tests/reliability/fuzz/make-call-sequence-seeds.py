#!/usr/bin/env python3
"""Writes the seed corpus of the call sequence fuzzer: a host's usual life of an instance, and a few
sequences that break the VST3 call order. Each call is spelled out in the bytes the fuzzer decodes
(see CallSequenceFuzzer.cpp). Run from this directory; the output is committed."""
import math
import os

OUT = os.path.join("corpus", "call-sequence")
STEREO, MONO = 1, 0          # indexes into the fuzzer's table of arrangements
BLOCKS = [0, 1, 2, 16, 64, 128, 256, 512, 1024, 4096, 65536]
RATES = [1.0, 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0, 1.0e6]
PARAMS = 5                   # four gains and Bypass, in the fuzzer's table order


def start(host_start=True):
    return bytes([1 if host_start else 0])


def arrangements(inp, out):
    return bytes([5, inp, inp, out, out, 1, 1])


def setup(rate, block, sample64=False):
    return bytes([6, 0, 255 if sample64 else 0, 1, BLOCKS.index(block), 2, RATES.index(rate)])


def activate_buses():
    return bytes([7, 1, 1, 1, 1, 7, 1, 0, 1, 1])


def set_active(on):
    return bytes([8, 1 if on else 0])


def set_processing(on):
    return bytes([9, 1 if on else 0])


def special(index):
    return bytes([1, index])


def process(length_choice, samples, channels=2, changes=(), playing=False):
    """length_choice: 0 empty, 1 the declared maximum. changes: (parameter index, offset slot, value)."""
    data = bytes([10, length_choice, 0x80, 0xff, 0xff, 0xff, 0xff, 0xff])
    data += bytes(int(128 + 100 * math.sin(0.05 * i)) for i in range(samples * channels))
    data += bytes([len(changes)])
    for param, slot, value in changes:
        data += bytes([0, param, 0, slot, 0xff, 0xff, int(value * 255)])
    return data + bytes([1 if playing else 0, 0, 0, 0])


def get_state():
    return bytes([14])


def set_param(param, value_index):
    return bytes([16, 0, param]) + special(value_index)


def editor(*ops):
    return bytes([17, 0, 1]) + b"".join(bytes([17, op]) for op in ops)


def stop():
    return set_processing(False) + set_active(False)


def usual_start(block=256, channels=STEREO):
    return start() + arrangements(channels, channels) + setup(48000.0, block) + activate_buses() + set_active(True) + set_processing(True)


seeds = {
    "usual-life": usual_start() + process(1, 256) + process(1, 256, changes=[(0, 3, 0.8), (4, 0, 0.0)])
        + get_state() + stop() + get_state(),
    "mono-at-96k": start() + arrangements(MONO, MONO) + setup(96000.0, 64) + activate_buses() + set_active(True)
        + set_processing(True) + process(1, 64, channels=1, changes=[(2, 0, 1.0)]) + stop(),
    "nan-through-both-doors": usual_start(64) + set_param(0, 0) + process(1, 64, changes=[(1, 2, 0.5)])
        + bytes([10, 1, 0x80, 0xff, 0xff, 0xff, 0xff, 0xff]) + bytes(128) + bytes([1, 0, 1, 0, 0, 1, 0]) + bytes([0, 0, 0, 0])
        + get_state() + stop(),
    "process-before-activation": start() + process(1, 0) + setup(44100.0, 128) + process(1, 128) + get_state(),
    "arrangement-while-active": usual_start(128) + arrangements(MONO, STEREO) + process(1, 128) + stop(),
    "editor-open-and-close": start() + editor(0, 1, 2, 3) + usual_start(16) + process(1, 16) + stop(),
    "terminate-while-processing": usual_start(16) + bytes([1]) + process(1, 16) + bytes([0]) + process(1, 16),
    "nothing-initialised": start(False) + usual_start(512)[1:] + process(1, 512),
    "64-bit-set-up": start() + arrangements(STEREO, STEREO) + setup(48000.0, 256, sample64=True) + activate_buses()
        + set_active(True) + set_processing(True) + process(1, 256) + stop(),
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)

# The unload-sequence target reads how the host lets go before the calls: a byte of shutdown calls
# (bit 0 view removed, 1 setProcessing(false), 2 setActive(false), 3 disconnect, 4 terminate the
# controller, 5 terminate the component), five bytes that shuffle their order, three that shuffle the
# order the references are dropped in, and one that keeps the module loaded when odd.
UNLOAD_OUT = os.path.join("corpus", "unload-sequence")
endings = {
    "no-shutdown-call": bytes([0x00]) + bytes(9),
    "every-shutdown-call": bytes([0x3F]) + bytes(9),
    "component-terminated-only": bytes([0x20]) + bytes(9),
    "disconnected-only": bytes([0x08]) + bytes(9),
    "all-but-disconnect-controller-first": bytes([0x37, 1, 2, 3, 0, 1, 2, 1, 0, 0]),
}
endings_for = {
    "usual-life": endings,
    "terminate-while-processing": endings,
    "editor-open-and-close": endings,
    "mono-at-96k": {k: endings[k] for k in ("no-shutdown-call", "every-shutdown-call")},
    "nothing-initialised": {k: endings[k] for k in ("no-shutdown-call", "every-shutdown-call")},
}

os.makedirs(UNLOAD_OUT, exist_ok=True)
for seed, chosen in endings_for.items():
    for ending_name, ending in chosen.items():
        with open(os.path.join(UNLOAD_OUT, f"{seed}-{ending_name}"), "wb") as f:
            f.write(ending + seeds[seed])
