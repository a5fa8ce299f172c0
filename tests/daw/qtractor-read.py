#!/usr/bin/env python3
"""Reads TANU's gains from a Qtractor session (.qtr): Qtractor's own control values, and the ones in
TANU's saved state, which Qtractor keeps as a zlib-compressed Turtle preset (after a 4-byte length,
base64-encoded) holding TANU's state chunk, itself base64 ("VC2!", the XML text's length, the XML).
Prints one line per source, the four gains in band order in dB, or "-" for one it does not hold:

    controls <low> <bell500> <bell3500> <high>
    state <low> <bell500> <bell3500> <high>

    qtractor-read.py SESSION_FILE
"""
import base64
import re
import struct
import sys
import zlib
import xml.etree.ElementTree as ET

BANDS = ["lowShelfGain", "bell500Gain", "bell3500Gain", "highShelfGain"]
FIRST_GAIN_PORT = 4


def tanu_plugin(root):
    for plugin in root.iter("plugin"):
        if plugin.get("type") == "LV2" and plugin.findtext("filename") == "urn:pellruna:tanu":
            return plugin
    sys.exit("the session holds no TANU")


def controls(plugin):
    values = {}
    for param in plugin.iter("param"):
        values[int(param.get("index"))] = param.text.strip()
    return [values.get(FIRST_GAIN_PORT + band, "-") for band in range(len(BANDS))]


def state(plugin):
    config = plugin.find("configs/config[@key='urn:qtractor:state#key']")
    if config is None or not config.text:
        return ["-"] * len(BANDS)
    packed = base64.b64decode("".join(config.text.split()))
    turtle = zlib.decompress(packed[4:]).decode()
    found = re.search(r'<urn:pellruna:tanu:state>\s*"""([^"]*)"""', turtle)
    if not found:
        sys.exit("TANU's state holds no chunk of TANU's")
    chunk = base64.b64decode("".join(found.group(1).split()))
    if chunk[:4] != b"VC2!":
        sys.exit("the state chunk is not TANU's")
    length = struct.unpack_from("<I", chunk, 4)[0]
    tree = ET.fromstring(chunk[8:8 + length].decode().rstrip("\0"))
    saved = {p.get("id"): p.get("value") for p in tree.iter("PARAM")}
    return [saved.get(band, "-") for band in BANDS]


def main():
    plugin = tanu_plugin(ET.parse(sys.argv[1]).getroot())
    print("controls", *controls(plugin))
    print("state", *state(plugin))


if __name__ == "__main__":
    main()
