#!/usr/bin/env python3
"""Composes tanu's desktop icon from the window's own pictures.

Usage: make_icon.py RESOURCES_DIR OUTPUT.png

The first knob on the purple panel where it sits in the window (the editor lays the knobs out 64
pixels apart, 140 pixels down), on a tile with rounded corners, 128 by 128 pixels.
"""

import sys

from PIL import Image, ImageDraw

SIZE = 128
# The first knob's place in the 800 x 400 window (PluginEditor::resized).
KNOB_LEFT, KNOB_TOP, KNOB_SIZE = 64, 140, 120
MARGIN = 20
CORNER = 28


def main():
    resources, output = sys.argv[1], sys.argv[2]
    background = Image.open(resources + "/background.png").convert("RGBA")
    knob = Image.open(resources + "/knob1.png").convert("RGBA")

    box = (KNOB_LEFT - MARGIN, KNOB_TOP - MARGIN, KNOB_LEFT + KNOB_SIZE + MARGIN, KNOB_TOP + KNOB_SIZE + MARGIN)
    tile = background.crop(box)
    tile.alpha_composite(knob, (MARGIN, MARGIN))
    tile = tile.resize((SIZE, SIZE), Image.LANCZOS)

    mask = Image.new("L", (SIZE * 4, SIZE * 4), 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, SIZE * 4 - 1, SIZE * 4 - 1), radius=CORNER * 4, fill=255)
    tile.putalpha(mask.resize((SIZE, SIZE), Image.LANCZOS))
    tile.save(output, optimize=True)


if __name__ == "__main__":
    main()
