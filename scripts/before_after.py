#!/usr/bin/env python3
"""Makes the README's before/after picture from a synthetic sky gradient.

    python3 scripts/before_after.py build/release/Korvanel docs/before-after.png

Panels, left to right, each the same crop enlarged 4x by nearest neighbour:
the 24-bit source, plain truncation to R5G6B5 (no diffusion), Korvanel with
the classic pass, and Korvanel with -d accurate. To add a panel, append to
PANELS.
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


def write_bmp24(path, pixels):
    stride = (WIDTH * 3 + 3) & ~3
    rows = bytearray()
    for y in reversed(range(HEIGHT)):
        row = bytearray()
        for x in range(WIDTH):
            r, g, b = pixels[y][x]
            row += bytes((b, g, r))
        rows += row + bytes(stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + rows)


def read_bmp565(path):
    """Korvanel's -f bmp output: 16 bpp, masks F800 07E0 001F, rows bottom-up."""
    data = open(path, "rb").read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    assert struct.unpack_from("<H", data, 28)[0] == 16 and (width, height) == (WIDTH, HEIGHT)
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
    write_png(output, width, ch * SCALE, rows)


if __name__ == "__main__":
    main()
