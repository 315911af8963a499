#!/usr/bin/env python3
"""Makes the README's before/after picture from a synthetic sky gradient.

    python3 scripts/before_after.py build/release/Korvanel docs/before-after.png

First row, panels left to right, each the same crop enlarged 4x by nearest
neighbour: the 24-bit source, plain truncation to R5G6B5 (no diffusion),
Korvanel with the classic pass, and Korvanel with -d accurate. To add a panel,
append to PANELS.
Second row, downscaling fine detail to half its size (1-pixel checkerboard,
stripes and grid lines): the source enlarged 2x, then enlarged 4x: the half
size as gamma-naive resizers make it (2x2 code values averaged) then reduced
with -d accurate, and Korvanel's own `-s` (linear light) with -d accurate.
Only the standard library: the source is written as a 24-bit BMP, Korvanel
writes a 16-bit BMP, and the picture is written as PNG with zlib.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

WIDTH, HEIGHT = 256, 192          # the whole sky Korvanel converts
CROP = (88, 56, 80, 48)           # x, y, width, height of the part shown
SCALE = 4
GAP = 4                           # white columns between the panels


def sky(x, y):
    """A clear sky: deep blue overhead, pale towards the horizon, a little
    lighter towards the sun on the right."""
    t = (y / (HEIGHT - 1)) ** 1.3
    s = 0.06 * x / (WIDTH - 1)
    top, horizon = (38, 92, 168), (196, 220, 240)
    return tuple(min(255, round(a + (b - a) * t + 255 * s * (1 - t))) for a, b in zip(top, horizon))


def widen(k, bits):
    """A field to 8 bits as Korvanel's PNG output widens it: ceil(k * 255 / max)."""
    top = (1 << bits) - 1
    return (k * 255 + top - 1) // top


def truncate(rgb):
    """Packs by truncation (v * max / 255) and widens back, with no diffusion."""
    r, g, b = rgb
    return widen(r * 31 // 255, 5), widen(g * 63 // 255, 6), widen(b * 31 // 255, 5)


DETAIL_W, DETAIL_H = 160, 96      # the fine-detail source of the second row


def detail(x, y):
    """Thirds: a black-and-white checkerboard, red and green stripes, white
    grid lines on sky blue; every pattern one pixel fine."""
    if x < DETAIL_W // 3:
        return (255, 255, 255) if (x + y) % 2 else (0, 0, 0)
    if x < 2 * DETAIL_W // 3:
        return (255, 0, 0) if y % 2 else (0, 160, 0)
    return (255, 255, 255) if x % 2 == 0 or y % 2 == 0 else (38, 92, 168)


def naive_half(pixels):
    """Each 2x2 block's code values averaged, as gamma-naive resizers do."""
    return [[tuple(round(sum(pixels[2 * y + j][2 * x + i][c] for i in (0, 1) for j in (0, 1)) / 4)
                   for c in range(3)) for x in range(len(pixels[0]) // 2)] for y in range(len(pixels) // 2)]


def write_bmp24(path, pixels):
    height, width = len(pixels), len(pixels[0])
    stride = (width * 3 + 3) & ~3
    rows = bytearray()
    for y in reversed(range(height)):
        row = bytearray()
        for x in range(width):
            r, g, b = pixels[y][x]
            row += bytes((b, g, r))
        rows += row + bytes(stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + rows)


def read_bmp565(path):
    """Korvanel's -f bmp output: 16 bpp, masks F800 07E0 001F, rows bottom-up."""
    data = open(path, "rb").read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    assert struct.unpack_from("<H", data, 28)[0] == 16
    stride = (width * 2 + 3) & ~3
    pixels = []
    for y in range(height):
        row = []
        at = offset + (height - 1 - y) * stride
        for x in range(width):
            w = struct.unpack_from("<H", data, at + 2 * x)[0]
            row.append((widen(w >> 11, 5), widen((w >> 5) & 63, 6), widen(w & 31, 5)))
        pixels.append(row)
    return pixels


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    korvanel, output = sys.argv[1], sys.argv[2]
    source = [[sky(x, y) for x in range(WIDTH)] for y in range(HEIGHT)]
    with tempfile.TemporaryDirectory() as scratch:
        src = os.path.join(scratch, "sky.bmp")
        out = os.path.join(scratch, "sky-565.bmp")
        write_bmp24(src, source)
        subprocess.run([korvanel, "-f", "bmp", src, out], check=True)
        classic = read_bmp565(out)
        subprocess.run([korvanel, "-f", "bmp", "-d", "accurate", src, out], check=True)
        accurate = read_bmp565(out)

        fine = [[detail(x, y) for x in range(DETAIL_W)] for y in range(DETAIL_H)]
        write_bmp24(src, naive_half(fine))
        subprocess.run([korvanel, "-f", "bmp", "-d", "accurate", src, out], check=True)
        naive = read_bmp565(out)
        write_bmp24(src, fine)
        subprocess.run([korvanel, "-f", "bmp", "-d", "accurate", "-s", f"{DETAIL_W // 2}x{DETAIL_H // 2}", "--fit",
                        "fill", src, out], check=True)
        fitted = read_bmp565(out)

    PANELS = [
        source,
        [[truncate(p) for p in row] for row in source],
        classic,
        accurate,
    ]

    cx, cy, cw, ch = CROP
    width = len(PANELS) * cw * SCALE + (len(PANELS) - 1) * GAP
    rows = []
    for y in range(ch):
        row = bytearray()
        for i, panel in enumerate(PANELS):
            if i:
                row += b"\xff" * (3 * GAP)
            for x in range(cw):
                row += bytes(panel[cy + y][cx + x]) * SCALE
        rows += [row] * SCALE
    # The second row: (picture, enlargement) panels of the same shown size,
    # padded with white to the first row's width.
    rows += [b"\xff" * (3 * width)] * GAP
    second = [(fine, SCALE // 2), (naive, SCALE), (fitted, SCALE)]
    for y in range(DETAIL_H * SCALE // 2):
        row = bytearray()
        for i, (panel, scale) in enumerate(second):
            if i:
                row += b"\xff" * (3 * GAP)
            for x in range(len(panel[0]) * scale):
                row += bytes(panel[y // scale][x // scale])
        rows.append(row + b"\xff" * (3 * width - len(row)))
    write_png(output, width, len(rows), rows)


if __name__ == "__main__":
    main()
