#!/usr/bin/env python3
"""Rewrites, in an Ardour session file, the text TANU saved for one parameter, as a hand-edited or
damaged project would hold it. Ardour keeps a VST3 plug-in's state as a base64 preset: "VST3", a
version, the class ID, the offset of a chunk list, the chunks, then the list ("List", a count, and
per chunk its ID, offset and size). TANU's component chunk is "VC2!", the XML text's length, the
text, a zero byte and the framework's private section, which stays as it is.

    rewrite-saved-gain.py SESSION_FILE PARAMETER_ID TEXT
"""
import base64
import re
import struct
import sys


def rewritten_component(chunk, parameter, text):
    if chunk[:4] != b"VC2!":
        sys.exit("the component chunk is not TANU's")
    length = struct.unpack_from("<I", chunk, 4)[0]
    xml = chunk[8:8 + length].decode()
    pattern = r'(<PARAM id="' + re.escape(parameter) + r'" value=")[^"]*'
    if not re.search(pattern, xml):
        sys.exit(f"no saved value for {parameter}")
    xml = re.sub(pattern, lambda m: m.group(1) + text, xml)
    return b"VC2!" + struct.pack("<I", len(xml.encode())) + xml.encode() + chunk[8 + length:]


def main():
    path, parameter, text = sys.argv[1:4]
    session = open(path, encoding="utf-8").read()
    found = re.search(r"<chunk>([^<]*)</chunk>", session)
    if not found:
        sys.exit("the session holds no plug-in chunk")
    preset = base64.b64decode(found.group(1))
    if preset[:4] != b"VST3":
        sys.exit("the chunk is not a VST3 preset")
    list_at = struct.unpack_from("<q", preset, 40)[0]
    if preset[list_at:list_at + 4] != b"List":
        sys.exit("the preset has no chunk list")
    count = struct.unpack_from("<i", preset, list_at + 4)[0]
    chunks = []
    for i in range(count):
        chunk_id, offset, size = struct.unpack_from("<4sqq", preset, list_at + 8 + 20 * i)
        data = preset[offset:offset + size]
        chunks.append((chunk_id, rewritten_component(data, parameter, text) if chunk_id == b"Comp" else data))

    out = bytearray(preset[:48])
    entries = []
    for chunk_id, data in chunks:
        entries.append((chunk_id, len(out), len(data)))
        out += data
    struct.pack_into("<q", out, 40, len(out))
    out += b"List" + struct.pack("<i", len(entries))
    for entry in entries:
        out += struct.pack("<4sqq", *entry)

    encoded = base64.b64encode(bytes(out)).decode()
    open(path, "w", encoding="utf-8").write(session[:found.start(1)] + encoded + session[found.end(1):])


if __name__ == "__main__":
    main()
