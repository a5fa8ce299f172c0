#!/usr/bin/env python3
"""Finds, in a screenshot of Ardour's mixer, the entry a plug-in has in a strip's processor box: the
largest block of rows in the dark theme's pre-fader processor red (7c3a3a, shaded darker towards the
bottom). Ardour draws its widgets itself, so no X window marks where the entry is. Reads a binary
PPM on stdin and prints the block's centre as "x y"; exits 1 if there is none.

    convert shot.png ppm:- | find-plugin-entry.py
"""
import sys

# An entry row holds this many red pixels at least, its label taken out; fewer are other widgets' edges.
MIN_ROW_PIXELS = 40


def read_ppm(data):
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        start = position
        while not data[position:position + 1].isspace():
            position += 1
        fields.append(data[start:position])
    if fields[0] != b"P6" or fields[3] != b"255":
        sys.exit("not an 8-bit binary PPM")
    return int(fields[1]), int(fields[2]), data[position + 1:]


def is_entry_red(r, g, b):
    # the fill runs from about (121, 56, 56) at the top to (84, 39, 39); the strip's track colour,
    # a light pink, and the greys around are far from it
    return 70 <= r <= 150 and r >= 1.8 * g and abs(g - b) <= 8


def main():
    width, height, pixels = read_ppm(sys.stdin.buffer.read())
    stride = 3 * width
    blocks = []  # [first row, last row, leftmost, rightmost]
    for y in range(height):
        row = pixels[y * stride:(y + 1) * stride]
        xs = [x for x, (r, g, b) in enumerate(zip(row[0::3], row[1::3], row[2::3])) if is_entry_red(r, g, b)]
        if len(xs) < MIN_ROW_PIXELS:
            continue
        if blocks and blocks[-1][1] == y - 1:
            block = blocks[-1]
            block[1] = y
            block[2] = min(block[2], xs[0])
            block[3] = max(block[3], xs[-1])
        else:
            blocks.append([y, y, xs[0], xs[-1]])
    if not blocks:
        return 1
    top, bottom, left, right = max(blocks, key=lambda b: b[1] - b[0])
    print((left + right) // 2, (top + bottom) // 2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
