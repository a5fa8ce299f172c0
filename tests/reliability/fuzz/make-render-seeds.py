#!/usr/bin/env python3
"""Writes the seed corpus of the render input fuzzer: small WAV and AIFF files that tanu-host render
reads (named valid-*, some of them odd but readable) and damaged ones it must refuse (broken-*). Run from this directory; the
output is committed, and the host's tests render every one of them."""
import math
import os
import struct

OUT = os.path.join("corpus", "render-input")
FRAMES = 6


def chunk(cid, data, size=None):
    body = data + (b"\0" if len(data) % 2 else b"")
    return cid + struct.pack("<I", len(data) if size is None else size) + body


def samples_pcm(bits, channels, frames=FRAMES):
    out = b""
    for i in range(frames):
        for c in range(channels):
            v = math.sin(0.3 * i + c) * 0.5
            if bits == 8:
                out += struct.pack("<B", int(128 + v * 127))
            elif bits == 16:
                out += struct.pack("<h", int(v * 32767))
            elif bits == 24:
                out += struct.pack("<i", int(v * 8388607))[:3]
            elif bits == 32:
                out += struct.pack("<i", int(v * 2147483647))
    return out


def samples_float(channels, frames=FRAMES, values=None, fmt="<f"):
    if values is None:
        values = [math.sin(0.3 * i + c) * 0.5 for i in range(frames) for c in range(channels)]
    return b"".join(struct.pack(fmt, v) for v in values)


def fmt_chunk(tag, channels, rate, bits, size=None, extra=b"", align=None):
    align = (channels * bits // 8) & 0xFFFF if align is None else align
    data = struct.pack("<HHIIHH", tag, channels, rate, rate * align & 0xFFFFFFFF, align, bits) + extra
    return chunk(b"fmt ", data, size)


def wav(*chunks, riff_size=None, magic=b"RIFF"):
    body = b"WAVE" + b"".join(chunks)
    return magic + struct.pack("<I", len(body) if riff_size is None else riff_size) + body


def extensible(channels, rate, bits, float_data):
    guid_tail = b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
    sub = struct.pack("<H", 3 if float_data else 1) + guid_tail
    extra = struct.pack("<HHI", 22, bits, 3 if channels == 2 else 4) + sub
    return fmt_chunk(0xFFFE, channels, rate, bits, extra=extra)


def extended80(value):
    """An IEEE 754 80-bit extended number, as AIFF stores its sample rate."""
    if value == 0:
        return b"\0" * 10
    if math.isnan(value):
        return b"\x7f\xff\xc0" + b"\0" * 7
    if math.isinf(value):
        return (b"\xff\xff" if value < 0 else b"\x7f\xff") + b"\x80" + b"\0" * 7
    sign = 0x8000 if value < 0 else 0
    mantissa, exponent = math.frexp(abs(value))
    return struct.pack(">HQ", sign | (exponent + 16382), int(mantissa * (1 << 64)))


def aiff(channels, rate, bits, frames=FRAMES, data=None, form=b"AIFF", comm_extra=b"", ssnd_size=None, comm_frames=None,
         extra=b""):
    if data is None:
        data = b"".join(
            struct.pack(">h", int(math.sin(0.3 * i + c) * 16000)) if bits == 16 else
            struct.pack(">i", int(math.sin(0.3 * i + c) * 8000000))[1:]
            for i in range(frames) for c in range(channels))
    comm = struct.pack(">hIh", channels, frames if comm_frames is None else comm_frames, bits) + extended80(rate) + comm_extra
    ssnd = struct.pack(">II", 0, 0) + data
    body = form + be_chunk(b"COMM", comm) + be_chunk(b"SSND", ssnd, ssnd_size) + extra
    return b"FORM" + struct.pack(">I", len(body)) + body


def be_chunk(cid, data, size=None):
    body = data + (b"\0" if len(data) % 2 else b"")
    return cid + struct.pack(">I", len(data) if size is None else size) + body


def pascal(text):
    """A Pascal string padded to an even length, as AIFF markers name themselves."""
    data = bytes([len(text)]) + text
    return data + (b"\0" if len(data) % 2 else b"")


def markers(*names):
    return be_chunk(b"MARK", struct.pack(">H", len(names)) + b"".join(
        struct.pack(">HI", i + 1, 2 * i) + pascal(name) for i, name in enumerate(names)))


def comments(*texts):
    return be_chunk(b"COMT", struct.pack(">H", len(texts)) + b"".join(
        struct.pack(">IHH", 0, 0, len(t)) + t + (b"\0" if len(t) % 2 else b"") for t in texts))


def pcm_wav(channels=2, rate=48000, bits=16, frames=FRAMES, **kw):
    return wav(fmt_chunk(1, channels, rate, bits), chunk(b"data", samples_pcm(bits, channels, frames)), **kw)


def float_wav(channels=2, rate=48000, values=None, fact=True):
    chunks = [fmt_chunk(3, channels, rate, 32, extra=struct.pack("<H", 0))]
    if fact:
        chunks.append(chunk(b"fact", struct.pack("<I", FRAMES)))
    chunks.append(chunk(b"data", samples_float(channels, values=values)))
    return wav(*chunks)


nan = float("nan")
inf = float("inf")

seeds = {
    # What render reads.
    "valid-wav-pcm16-stereo": pcm_wav(),
    "valid-wav-pcm8-mono": pcm_wav(channels=1, bits=8),
    "valid-wav-pcm24-stereo": pcm_wav(bits=24, rate=44100),
    "valid-wav-pcm32-mono": pcm_wav(channels=1, bits=32, rate=96000),
    "valid-wav-float-stereo": float_wav(),
    "valid-wav-float-without-fact": float_wav(channels=1, fact=False),
    "broken-wav-float64-unsupported": wav(fmt_chunk(3, 1, 48000, 64), chunk(b"data", samples_float(1, fmt="<d"))),
    "valid-wav-extensible-float": wav(extensible(2, 48000, 32, True), chunk(b"data", samples_float(2))),
    "valid-wav-extensible-pcm24": wav(extensible(1, 48000, 24, False), chunk(b"data", samples_pcm(24, 1))),
    # The reader parses an iXML chunk's text as XML; this one ends inside a UTF-8 sequence.
    "valid-wav-ixml-ending-in-a-cut-utf8-sequence": wav(fmt_chunk(1, 1, 48000, 16), chunk(b"data", samples_pcm(16, 1)), chunk(b"iXML", b"<BWFXML>\xe3")),
    "valid-wav-unknown-chunk-first": wav(chunk(b"LIST", b"INFOxxxx\0"), fmt_chunk(1, 1, 22050, 16), chunk(b"data", samples_pcm(16, 1))),
    "valid-wav-no-samples": pcm_wav(frames=0),
    "valid-wav-rate-1-hz": pcm_wav(channels=1, rate=1),
    "valid-wav-rate-1-mhz": pcm_wav(channels=1, rate=1000000),
    "valid-aiff-16-stereo": aiff(2, 44100.0, 16),
    "valid-aiff-24-mono": aiff(1, 48000.0, 24),
    "valid-aiff-fractional-rate": aiff(1, 44099.5, 16),
    "valid-aifc-none-16": aiff(2, 48000.0, 16, form=b"AIFC", comm_extra=b"NONE\x0enot compressed\0"),
    # What render refuses.
    "broken-empty": b"",
    "broken-riff-only": b"RIFF",
    "broken-not-audio": b"not audio at all\n",
    "broken-wav-zero-channels": pcm_wav(channels=0),
    "broken-wav-three-channels": pcm_wav(channels=3),
    "broken-wav-65535-channels": wav(fmt_chunk(1, 65535, 48000, 16), chunk(b"data", b"\0" * 16)),
    "broken-wav-rate-zero": pcm_wav(rate=0),
    "broken-wav-rate-2-mhz": pcm_wav(rate=2000000),
    "broken-wav-rate-max": wav(fmt_chunk(1, 2, 0xFFFFFFFF, 16), chunk(b"data", samples_pcm(16, 2))),
    "broken-wav-bits-zero": wav(fmt_chunk(1, 2, 48000, 0, align=4), chunk(b"data", samples_pcm(16, 2))),
    "valid-wav-bits-12": wav(fmt_chunk(1, 2, 48000, 12, align=4), chunk(b"data", samples_pcm(16, 2))),
    "valid-wav-block-align-zero": wav(fmt_chunk(1, 2, 48000, 16, align=0), chunk(b"data", samples_pcm(16, 2))),
    "broken-wav-data-claims-4gib": wav(fmt_chunk(1, 2, 48000, 16), chunk(b"data", samples_pcm(16, 2), size=0xFFFFFFF0)),
    "broken-wav-data-cut-short": pcm_wav(frames=2000)[:200],
    "valid-wav-fmt-size-huge-no-samples": wav(fmt_chunk(1, 2, 48000, 16, size=0x7FFFFFFF), chunk(b"data", samples_pcm(16, 2))),
    "broken-wav-fmt-cut-short": wav(fmt_chunk(1, 2, 48000, 16))[:24],
    "broken-wav-no-fmt": wav(chunk(b"data", samples_pcm(16, 2))),
    "valid-wav-no-data-chunk": wav(fmt_chunk(1, 2, 48000, 16)),
    "broken-wav-unknown-coding": wav(fmt_chunk(0x55, 2, 48000, 16), chunk(b"data", samples_pcm(16, 2))),
    "broken-wav-float-nan": float_wav(values=[0.1, nan] + [0.0] * (2 * FRAMES - 2)),
    "broken-wav-float-infinity": float_wav(channels=1, values=[0.0] * (FRAMES - 1) + [inf]),
    "broken-rf64-ds64-claims-huge": b"RF64\xff\xff\xff\xffWAVE" + chunk(b"ds64", struct.pack("<QQQI", 1 << 60, 1 << 60, 1 << 58, 0))
        + fmt_chunk(1, 2, 48000, 16) + chunk(b"data", samples_pcm(16, 2), size=0xFFFFFFFF),
    "broken-aiff-rate-zero": aiff(2, 0.0, 16),
    "broken-aiff-rate-nan": aiff(2, nan, 16),
    "broken-aiff-rate-infinite": aiff(2, inf, 16),
    "broken-aiff-rate-1e300": aiff(2, 1e300, 16),
    "broken-aiff-rate-negative": aiff(1, -48000.0, 16),
    "broken-aiff-three-channels": aiff(3, 48000.0, 16),
    "valid-aiff-frames-claim-more-than-data": aiff(2, 48000.0, 16, comm_frames=0x7FFFFFFF),
    "valid-aiff-ssnd-claims-more-than-data": aiff(2, 48000.0, 16, ssnd_size=0x7FFFFFF0),
    "valid-aiff-markers-and-comments": aiff(2, 48000.0, 16, extra=markers(b"", b"verse") + comments(b"take 3", b"")),
    # The framework's reader reads as many entries as the count says, whatever the chunk's size.
    "broken-aiff-mark-claims-65535-markers": aiff(2, 48000.0, 16, extra=be_chunk(b"MARK", struct.pack(">H", 65535))),
    "broken-aiff-comt-claims-more-comments-than-it-holds": aiff(2, 48000.0, 16, extra=comments(b"take 3")[:8] + struct.pack(">H", 2) + comments(b"take 3")[10:]),
    "broken-wav-more-than-4096-chunks": wav(fmt_chunk(1, 1, 48000, 16), chunk(b"data", samples_pcm(16, 1)), *[chunk(b"junk", b"")] * 4097),
    # A category chunk whose last field holds only the start of a tag.
    "valid-aiff-cate-chunk-ending-in-part-of-a-tag": aiff(2, 48000.0, 16, extra=be_chunk(b"cate", b"\0\0\0\0" + b"Ab")),
    "broken-aifc-compressed": aiff(2, 48000.0, 16, form=b"AIFC", comm_extra=b"ima4\0\0"),
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
