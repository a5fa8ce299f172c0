#!/usr/bin/env python3
"""Compares the editor's picture taken under Wine with the Linux snapshot (docs/editor-snapshot.png):
same size, and in each knob's square and in the whole window the mean difference per channel below
a few levels of 255. A blank or misplaced editor differs by tens. Writes the picture as PNG too.
Usage: compare-editor.py WINDOWS.bmp LINUX.png OUT.png"""
import sys

from PIL import Image, ImageChops, ImageStat

KNOB = 120
LIMIT = 6.0  # mean difference per channel, of 255


def mean_difference(a, b, box=None):
    if box is not None:
        a, b = a.crop(box), b.crop(box)
    return sum(ImageStat.Stat(ImageChops.difference(a, b)).mean) / 3


def main():
    windows = Image.open(sys.argv[1]).convert("RGB")
    linux = Image.open(sys.argv[2]).convert("RGB")
    windows.save(sys.argv[3])
    if windows.size != linux.size:
        print(f"editor picture: {windows.size[0]}x{windows.size[1]}, the Linux snapshot {linux.size[0]}x{linux.size[1]}")
        return 1
    width, height = linux.size
    gap = (width - 4 * KNOB) // 5
    top = (height - KNOB) // 2
    ok = True
    for i in range(4):
        left = gap * (i + 1) + KNOB * i
        box = (left, top, left + KNOB, top + KNOB)
        here = mean_difference(windows, linux, box)
        print(f"knob {i + 1} at {box}: mean difference {here:.2f} of 255")
        ok = ok and here < LIMIT
    whole = mean_difference(windows, linux)
    print(f"whole window: mean difference {whole:.2f} of 255")
    ok = ok and whole < LIMIT
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
