#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: valid states, the edge cases of the processor's own blob, and
host streams whose private section is well formed, too large or cut short. Run from this directory;
the output is committed, so the fuzzers need no generator."""
import os
import struct

IDS = ["bell3500Gain", "bell500Gain", "highShelfGain", "lowShelfGain"]
PRIVATE_ID = b"JUCEPrivateData"


def xml(values, root="PARAMETERS", ids=IDS):
    params = "".join(
        f'<PARAM id="{i}"/>' if v is None else f'<PARAM id="{i}" value="{v}"/>' for i, v in zip(ids, values)
    )
    return f'<?xml version="1.0" encoding="UTF-8"?> <{root}>{params}</{root}>'.encode()


def blob(text, length=None):
    # The length field counts the text without its terminating zero, as the processor writes it.
    return b"VC2!" + struct.pack("<I", len(text) if length is None else length) + text + b"\0"


def private_data(bypass):
    return PRIVATE_ID + b"\0" + b"\x01\x01" + b"Bypass\0" + b"\x01\x01" + (b"\x02" if bypass else b"\x03") + b"\0"


def section(data, claimed=None):
    return struct.pack("<Q", 0) + data + struct.pack("<Q", len(data) if claimed is None else claimed) + PRIVATE_ID


def write(directory, name, data):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


default = blob(xml([0, 0, 0, 0]))
state = {
    "default": default,
    "gains": blob(xml([6.5, -2.25, 9, -9])),
    "out-of-range-and-odd-values": blob(xml(["12", "-1e9", "nan", "inf"])),
    "missing-values": blob(xml([None, 3, None, -3])),
    "duplicate-ids": blob(xml([1, 2, 3, 4], ids=["lowShelfGain"] * 4)),
    "other-root": blob(xml([1, 2, 3, 4], root="SOMETHING")),
    "missing-parameter": blob(xml([1, 2, 3], ids=IDS[:3])),
    "length-beyond-data": blob(xml([1, 2, 3, 4]), length=100000),
    "length-zero": blob(xml([1, 2, 3, 4]), length=0),
    "length-top-bit": blob(xml([1, 2, 3, 4]), length=0x80000010),
    "wrong-magic": b"VC3!" + default[4:],
    "eight-bytes": default[:8],
    "not-xml": blob(b"this is not xml <<<"),
    "trailing-bytes": default + b"\0" * 8 + b"extra",
}
for name, data in state.items():
    write("corpus/state", name, data)

valid = blob(xml([3.5, -2.25, 6, -9]))
on, off = private_data(True), private_data(False)
fits = len(off) + len(valid)
vst3 = {
    "valid-bypass-on": valid + section(on),
    "valid-bypass-off": valid + section(off),
    "no-private-section": valid,
    "section-only": section(on),
    "claims-one-past-the-start": valid + section(off, fits + 1),
    "claims-past-the-zero-field": valid + section(off, fits + 8),
    "claims-1MiB": valid + section(off, 1 << 20),
    "claims-2^31-1": valid + section(off, 0x7FFFFFFF),
    "claims-2^63": valid + section(off, 1 << 63),
    "claims-all-ones": valid + section(off, (1 << 64) - 1),
    "16-bytes-then-1MiB": b"\xa5" * 16 + struct.pack("<Q", 1 << 20) + PRIVATE_ID,
    "size-zero-no-room": b"\0" * 15 + PRIVATE_ID,
    "corrupt-private-tree": valid + section(b"JUCEPrivateData\0\x01\x85Bypass\0\x7f\xff"),
}
for name, data in vst3.items():
    write("corpus/vst3", name, data)
