#!/usr/bin/python3
"""Builds the animation fixtures of this folder with Debian's Pillow (python3-pil).

Run once from this folder; the files are committed, so the tests do not depend
on how a later Pillow writes them. Each fixture exercises the composition rules:

  gif-disposals.gif    disposal none, background, previous and unspecified on
                       frames Pillow crops to their changed area (offsets), with
                       a frame of no delay (drawn with the next) and one of 10 ms
  gif-transparent.gif  a transparent index with every disposal, so that cleared
                       areas are transparent in every player
  webp-rules.webp      ANMF frames written by hand: each combination of blend
                       (alpha-blend, overwrite) and dispose (none, background),
                       at offsets, with partly transparent pixels
  apng-rules.png       fcTL dispose none, background, previous and blend source
                       over, at offsets (Pillow crops each frame), with binary
                       alpha under "over" and partial alpha under "source"
  apng-over.png        "over" onto opaque and cleared areas, the first frame's
                       "previous" (which clears, as "background" does)
  gif-zero-loop.gif    three images of no delay in a loop: three frames
  gif-zero.gif         the same without a loop: one picture of the three drawn
  apng-small.png       three 7 x 5 frames with alpha 0, 255 and between, at the
                       size of LVGL's render test
"""
import io
import struct

from PIL import Image, ImageDraw


def canvas(size, colour):
    return Image.new("RGBA", size, colour)


def gif_disposals():
    size = (48, 32)
    frames = []
    for i in range(6):
        im = Image.new("RGB", size, (20, 40, 200))
        d = ImageDraw.Draw(im)
        d.rectangle([4 + 6 * i, 4, 14 + 6 * i, 14], fill=(250, 200, 0))
        d.ellipse([30 - 3 * i, 18, 40 - 3 * i, 28], fill=(200, 0, 80))
        frames.append(im)
    frames[0].save("gif-disposals.gif", save_all=True, append_images=frames[1:], loop=0,
                   duration=[120, 0, 10, 200, 70, 90], disposal=[1, 2, 3, 1, 2, 0])


def gif_transparent():
    size = (40, 30)
    frames = []
    for i in range(5):
        im = Image.new("P", size, 0)
        im.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0] + [0] * (251 * 3))
        d = ImageDraw.Draw(im)
        d.rectangle([2 + 5 * i, 2, 12 + 5 * i, 12], fill=1 + i % 3)
        d.rectangle([20, 15 + i, 30, 25], fill=4)
        frames.append(im)
    frames[0].save("gif-transparent.gif", save_all=True, append_images=frames[1:], loop=0, transparency=0,
                   duration=100, disposal=[2, 3, 1, 2, 3], optimize=False)


def chunk(tag, payload):
    pad = b"\0" if len(payload) % 2 else b""
    return tag + struct.pack("<I", len(payload)) + payload + pad


def riff_chunks(data):
    at = 12
    while at + 8 <= len(data):
        tag = data[at:at + 4]
        size = struct.unpack("<I", data[at + 4:at + 8])[0]
        yield tag, data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)


def lossless_frame(im):
    out = io.BytesIO()
    im.save(out, "WEBP", lossless=True, exact=True)
    return b"".join(chunk(tag, body) for tag, body in riff_chunks(out.getvalue()) if tag in (b"VP8L", b"ALPH", b"VP8 "))


def webp_rules():
    width, height = 40, 30
    # (x, y, frame size, blend, dispose, duration): blend 1 alpha-blends, dispose 1 clears to background.
    plan = [(0, 0, (40, 30), 1, 0, 100), (4, 2, (20, 16), 1, 1, 80), (10, 8, (24, 20), 0, 0, 120),
            (2, 10, (16, 12), 0, 1, 60), (16, 4, (22, 22), 1, 0, 5), (0, 0, (12, 12), 1, 0, 150)]
    body = b""
    for i, (x, y, (w, h), blend, dispose, duration) in enumerate(plan):
        im = Image.new("RGBA", (w, h), (0, 0, 0, 0))
        d = ImageDraw.Draw(im)
        d.rectangle([0, 0, w - 1, h - 1], fill=(30 * i, 200 - 25 * i, 90, 255 if i == 0 else 160))
        d.ellipse([2, 2, w // 2, h // 2], fill=(255, 255, 0, 255))
        d.rectangle([w // 2, h // 2, w - 1, h - 1], fill=(0, 0, 0, 0))
        flags = (0 if blend else 2) | (1 if dispose else 0)
        header = struct.pack("<I", x // 2)[:3] + struct.pack("<I", y // 2)[:3] + struct.pack("<I", w - 1)[:3] + \
            struct.pack("<I", h - 1)[:3] + struct.pack("<I", duration)[:3] + bytes([flags])
        body += chunk(b"ANMF", header + lossless_frame(im))
    vp8x = bytes([0x12, 0, 0, 0]) + struct.pack("<I", width - 1)[:3] + struct.pack("<I", height - 1)[:3]
    anim = struct.pack("<IH", 0x00000000, 0)
    payload = b"WEBP" + chunk(b"VP8X", vp8x) + chunk(b"ANIM", anim) + body
    with open("webp-rules.webp", "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(payload)) + payload)


def apng_rules():
    size = (40, 30)
    frames = []
    for i in range(6):
        im = Image.new("RGBA", size, (0, 0, 0, 0))
        d = ImageDraw.Draw(im)
        d.rectangle([0, 0, 39, 29], fill=(10, 20, 30, 255) if i == 0 else (0, 0, 0, 0))
        d.rectangle([3 + 4 * i, 3, 15 + 4 * i, 15], fill=(250, 40 * i, 20, 255))
        d.rectangle([20, 16, 36 - i, 27], fill=(0, 120, 255, 255 if i % 2 else 128))
        frames.append(im)
    # Blend "over" (1) only on frames whose alpha is 0 or 255.
    frames[0].save("apng-rules.png", save_all=True, append_images=frames[1:], default_image=False, loop=0,
                   duration=[100, 50, 0, 200, 80, 100], disposal=[0, 1, 2, 0, 2, 1], blend=[0, 0, 0, 0, 0, 0])
    # A second with "over" over opaque and cleared areas.
    over = []
    for i in range(5):
        im = Image.new("RGBA", size, (0, 0, 0, 0))
        d = ImageDraw.Draw(im)
        if i == 0:
            d.rectangle([0, 0, 39, 29], fill=(200, 200, 200, 255))
        d.ellipse([2 + 6 * i, 4, 14 + 6 * i, 16], fill=(255, 0, 60 * i, 255))
        d.rectangle([5, 20, 10 + 5 * i, 26], fill=(0, 90, 40 * i, 255))
        over.append(im)
    over[0].save("apng-over.png", save_all=True, append_images=over[1:], default_image=False, loop=0,
                 duration=[100, 100, 60, 100, 100], disposal=[2, 2, 1, 0, 1], blend=[0, 1, 1, 1, 1])


def gif_zero_delays():
    frames = []
    for i in range(3):
        im = Image.new("RGB", (12, 8), (10, 10, 10))
        ImageDraw.Draw(im).rectangle([i * 4, 0, i * 4 + 3, 7 - i], fill=(250, 80 * i, 40))
        frames.append(im)
    frames[0].save("gif-zero-loop.gif", save_all=True, append_images=frames[1:], loop=0, duration=0)
    frames[0].save("gif-zero.gif", save_all=True, append_images=frames[1:], duration=0)


def apng_small():
    frames = []
    for i in range(3):
        im = Image.new("RGBA", (7, 5))
        im.putdata([((x * 37 + i * 80) % 256, (255 - y * 40 - i * 30) % 256, (x * y * 13 + 40 * i) % 256,
                     (0, 255, 128, 1, 77, 254, 200)[(x + 2 * y + i) % 7]) for y in range(5) for x in range(7)])
        frames.append(im)
    frames[0].save("apng-small.png", save_all=True, append_images=frames[1:], default_image=False, loop=0,
                   duration=[100, 40, 250], disposal=[1, 0, 1], blend=[0, 0, 0])


gif_disposals()
gif_transparent()
apng_small()
gif_zero_delays()
webp_rules()
apng_rules()
