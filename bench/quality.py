"""The quality of each way of reducing a photograph to R5G6B5, from real outputs.

Every candidate's 565 words are scored twice. First as a panel shows them:
level k of 31 (or 63) as the code value k / max, the light a 5- or 6-bit
panel gives it (one that widens 6 bits by repeating the high bits is within
half a step of it). Then as the 8-bit values Korvanel's PNG and alpha
outputs store for them (ceil(k * 255 / 31), ceil(k * 255 / 63)), the preview
a viewer shows of the output file. Output and source are decoded from sRGB
to linear light, blurred alike with a Gaussian of sigma 1.5 px (what the eye
sees of a dithered picture at a normal viewing distance), encoded back to sRGB,
and compared: the PSNR of the two blurred images, in dB. dY is the mean luma
shift 0.299 dR + 0.587 dG + 0.114 dB of the expanded output against the
source, in 8-bit code values.

    /usr/bin/python3 bench/quality.py [image ...]    (bench/quality.sh installs what it needs)
"""
import os
import struct
import subprocess
import sys

import numpy as np
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "bench", "out", "quality")
EXE = os.path.join(ROOT, "build", "release", "Korvanel")
SAMPLES = [os.path.join(ROOT, "samples", n) for n in ("harvesters.jpg", "hibiscus.png")]


def words_from_bmp(path):
    """The 565 words of a 16 bpp BMP, top row first."""
    data = open(path, "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    bpp, = struct.unpack_from("<H", data, 28)
    assert bpp == 16, path
    stride = (width * 2 + 3) // 4 * 4
    rows = np.frombuffer(data, np.uint8, stride * abs(height), offset).reshape(abs(height), stride)
    words = rows[:, : width * 2].copy().view("<u2")
    return words if height < 0 else words[::-1]


def words_from_raw(path, width, height):
    return np.fromfile(path, "<u2").reshape(height, width)


def fields_from_levels(rgb8):
    """565 fields of 8-bit colours that lie on (or are rounded from) the 565 levels."""
    rgb = rgb8.astype(np.int64)
    r = (rgb[..., 0] * 31 + 127) // 255
    g = (rgb[..., 1] * 63 + 127) // 255
    b = (rgb[..., 2] * 31 + 127) // 255
    return (r << 11) | (g << 5) | b


def fields(words):
    w = words.astype(np.int64)
    return w >> 11, (w >> 5) & 63, w & 31


def expand_panel(words):
    """Each field k as the code value k * 255 / max: the light the panel gives the word."""
    r, g, b = fields(words)
    return np.stack([r * 255 / 31, g * 255 / 63, b * 255 / 31], axis=-1).astype(np.float64)


def expand_stored(words):
    """Each field k as the 8-bit value the PNG output stores, ceil(k * 255 / max)."""
    r, g, b = fields(words)
    return np.stack([(r * 255 + 30) // 31, (g * 255 + 62) // 63, (b * 255 + 30) // 31], axis=-1).astype(np.float64)


SCORINGS = (("panel, k / max", expand_panel), ("stored values, ceil(k * 255 / max)", expand_stored))


def to_linear(c8):
    c = c8 / 255.0
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def to_srgb(lin):
    lin = np.clip(lin, 0.0, 1.0)
    c = np.where(lin <= 0.0031308, lin * 12.92, 1.055 * lin ** (1 / 2.4) - 0.055)
    return c * 255.0


def blur(img, sigma=1.5):
    radius = int(np.ceil(4 * sigma))
    x = np.arange(-radius, radius + 1)
    k = np.exp(-x * x / (2 * sigma * sigma))
    k /= k.sum()
    for axis in (0, 1):
        pad = [(0, 0)] * img.ndim
        pad[axis] = (radius, radius)
        p = np.pad(img, pad, mode="reflect")
        acc = np.zeros_like(img)
        n = img.shape[axis]
        for i, w in enumerate(k):
            acc += w * (p[i:i + n] if axis == 0 else p[:, i:i + n])
        img = acc
    return img


def score(source8, out):
    src = source8.astype(np.float64)
    a = to_srgb(blur(to_linear(src)))
    b = to_srgb(blur(to_linear(out)))
    mse = np.mean((a - b) ** 2)
    psnr = 10 * np.log10(255.0 ** 2 / mse) if mse > 0 else float("inf")
    d = out - src
    dy = float(np.mean(0.299 * d[..., 0] + 0.587 * d[..., 1] + 0.114 * d[..., 2]))
    return psnr, dy


def have(tool):
    return subprocess.run(["sh", "-c", "command -v " + tool], capture_output=True).returncode == 0


def palette565():
    """Every 565 colour once, at its rounded ideal level, for ImageMagick's -remap."""
    path = os.path.join(OUT, "all565.png")
    if not os.path.exists(path):
        w = np.arange(65536, dtype=np.int64)
        rgb = np.stack([np.rint((w >> 11) * 255 / 31), np.rint(((w >> 5) & 63) * 255 / 63),
                        np.rint((w & 31) * 255 / 31)], axis=-1).astype(np.uint8)
        Image.fromarray(rgb.reshape(256, 256, 3), "RGB").save(path)
    return path


def candidates(src, stem, width, height):
    """(name, function giving the 565 words) for every candidate."""
    def korvanel(mode):
        def run():
            out = os.path.join(OUT, f"{stem}-{mode}.bmp")
            subprocess.run([EXE, "-d", mode, "-f", "bmp", src, out], check=True)
            return words_from_bmp(out)
        return (f"Korvanel -d {mode}", run)

    rows = [korvanel("classic"), korvanel("none"), korvanel("accurate"), korvanel("ordered"), korvanel("blue-noise")]
    if have("convert"):
        def magick(name, args):
            def run():
                out = os.path.join(OUT, f"{stem}-{name}.png")
                subprocess.run(["convert", src] + args + ["PNG24:" + out], check=True)
                return fields_from_levels(np.asarray(Image.open(out).convert("RGB")))
            return run
        rows.append(("ImageMagick -dither FloydSteinberg -remap (65,536 colours)",
                     magick("magick-fs", ["-dither", "FloydSteinberg", "-remap", palette565()])))
        rows.append(("ImageMagick -ordered-dither o8x8,32,64,32",
                     magick("magick-o8", ["-ordered-dither", "o8x8,32,64,32"])))
    if have("ffmpeg"):
        def ffmpeg():
            out = os.path.join(OUT, f"{stem}-ffmpeg.raw")
            subprocess.run(["ffmpeg", "-y", "-v", "error", "-i", src, "-f", "rawvideo", "-pix_fmt", "rgb565le", out],
                           check=True)
            return words_from_raw(out, width, height)
        rows.append(("ffmpeg -pix_fmt rgb565le", ffmpeg))
    return rows


def main():
    os.makedirs(OUT, exist_ok=True)
    sources = sys.argv[1:] or SAMPLES
    results = {}
    names = []
    for src in sources:
        image = np.asarray(Image.open(src).convert("RGB"))
        height, width = image.shape[:2]
        stem = os.path.splitext(os.path.basename(src))[0]
        for name, run in candidates(src, stem, width, height):
            if name not in names:
                names.append(name)
            words = run()
            results[(name, src)] = [score(image, expand(words)) for _, expand in SCORINGS]
    stems = " / ".join(os.path.splitext(os.path.basename(s))[0] for s in sources)
    for i, (scoring, _) in enumerate(SCORINGS):
        if i:
            print()
        print(f"Scored as {scoring}:")
        print()
        print(f"| candidate | blurred PSNR, dB ({stems}) | dY |")
        print("|---|---|---|")
        for name in names:
            cells = [results[(name, s)][i] if (name, s) in results else None for s in sources]
            psnr = " / ".join(f"{c[0]:.2f}" if c else "-" for c in cells)
            dy = " / ".join(f"{c[1]:+.2f}" if c else "-" for c in cells)
            print(f"| {name} | {psnr} | {dy} |")


if __name__ == "__main__":
    main()
