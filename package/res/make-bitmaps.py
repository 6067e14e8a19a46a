#!/usr/bin/env python3
"""Draws the package's bitmaps (palette images and the failure mark) and its
description. Run once after editing; the outputs are kept in the tree.

    package/res/make-bitmaps.py   (from the source root)
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# The 16 standard colours as (r, g, b).
VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
       (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
       (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def bmp(width, height, bits, palette, pixels):
    """A Windows BMP (info header, bottom-up rows) of palette indices."""
    palette = list(palette) + [(0, 0, 0)] * ((1 << bits) - len(palette))
    stride = ((width * bits + 31) // 32) * 4
    rows = []
    for y in reversed(range(height)):
        row = bytearray(stride)
        for x in range(width):
            v = pixels[y][x]
            if bits == 8:
                row[x] = v
            else:
                row[x // 2] |= v << (4 if x % 2 == 0 else 0)
        rows.append(bytes(row))
    data = b"".join(rows)
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    offset = 14 + 40 + len(pal)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(data), 2835, 2835,
                       1 << bits, 0)
    return header + info + pal + data


# 3x5 letters for the palette images.
FONT = {
    "A": ["010", "101", "111", "101", "101"], "C": ["011", "100", "100", "100", "011"],
    "D": ["110", "101", "101", "101", "110"], "E": ["111", "100", "110", "100", "111"],
    "F": ["111", "100", "110", "100", "100"], "G": ["011", "100", "101", "101", "011"],
    "H": ["101", "101", "111", "101", "101"], "K": ["101", "101", "110", "101", "101"],
    "L": ["100", "100", "100", "100", "111"], "N": ["101", "111", "111", "111", "101"],
    "P": ["110", "101", "110", "100", "100"], "R": ["110", "101", "110", "101", "101"],
    "S": ["011", "100", "010", "001", "110"], "T": ["111", "010", "010", "010", "010"],
    "X": ["101", "101", "010", "101", "101"],
}


def palette_image(letters, band):
    """24 x 24: a sheet with a coloured band and two letters, on grey."""
    W, H = 24, 24
    px = [[7] * W for _ in range(H)]  # light grey background
    for y in range(2, 22):
        for x in range(4, 20):
            px[y][x] = 15  # white sheet
    for y in range(2, 22):
        px[y][4] = px[y][19] = 0
    for x in range(4, 20):
        px[2][x] = px[21][x] = 0
    for y in range(3, 8):
        for x in range(5, 19):
            px[y][x] = band
    for i, ch in enumerate(letters):
        glyph = FONT[ch]
        for gy, line in enumerate(glyph):
            for gx, c in enumerate(line):
                if c == "1":
                    for dy in (0, 1):
                        for dx in (0, 1):
                            px[11 + gy * 2 + dy][6 + i * 7 + gx * 2 + dx] = 0
    return px


def failure_mark():
    """16 x 16: a red diamond with a yellow centre on magenta (index 0)."""
    px = [[0] * 16 for _ in range(16)]
    for y in range(16):
        for x in range(16):
            d = abs(x - 7.5) + abs(y - 7.5)
            if d <= 7:
                px[y][x] = 1  # red
            if d <= 3:
                px[y][x] = 2  # yellow
            if 6 < d <= 7:
                px[y][x] = 3  # dark red rim
    return px


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    mark_palette = [(255, 0, 255), (255, 0, 0), (255, 255, 0), (128, 0, 0)]
    write(os.path.join(ROOT, "checks", "res", "QZL_FAILED.bmp"), bmp(16, 16, 8, mark_palette, failure_mark()))
    for name, letters, band in [("TQZEXCEPTIONLOG", "EX", 9), ("TQZAPPLOG", "AP", 12),
                                ("TQZDATASETLOG", "DS", 2), ("TQZFILELOG", "FL", 3),
                                ("TQZNTEVENTLOG", "NT", 6), ("TQZREGISTRYLOG", "RG", 5),
                                ("TQZSHELLLOG", "SH", 8)]:
        write(os.path.join(HERE, name + ".bmp"), bmp(24, 24, 4, VGA, palette_image(letters, band)))
    # 256 colours: the standard 16 first, then a ramp used for the band.
    ramp = VGA + [(0, 16 + i, 0) for i in range(240)]
    px = palette_image("CK", 2)
    for y in range(3, 8):
        for x in range(5, 19):
            px[y][x] = 16 + (x - 5) * 16
    write(os.path.join(HERE, "TQZLCHECKPROCESSOR.bmp"), bmp(24, 24, 8, ramp, px))
    text = ("ZIVararu: log component suite. Exception, application, dataset, folder, registry "
            "and event logs, and form input checks.")
    write(os.path.join(HERE, "DESCRIPTION.txt"), text.encode("utf-16-le"))


if __name__ == "__main__":
    main()
