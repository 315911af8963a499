"""Fitting a photograph to a display: speed, quality and memory of -s/--fit
against the thumbnailers people use instead, from real outputs.

Speed: the 24-megapixel JPEG to 320x240, cropped to fill (`--fit cover -f
raw565le`), against `vips thumbnail --crop centre` (shrink-on-load, gamma-naive)
and the same with `--linear`; every command once per round, interleaved, medians.

Quality: each peer resizes the photograph to 320x240 (aspect not kept), then
Korvanel -d accurate reduces its output; Korvanel does both steps itself with
`--fit fill -d accurate`. Each result's 565 words are expanded, decoded to
linear light, blurred (sigma 1.5 px, as bench/quality.py) and compared with the
reference, blurred alike: the whole photograph resampled in linear light with
Lanczos-3 in floating point, then nothing else. "reference, dithered" is the
reference itself through -d accurate: the ceiling of any pipeline that ends in
the reduction.

Memory: peak resident memory (wait4) of fitting a 100-megapixel JPEG to 320x240.

    /usr/bin/python3 bench/fit.py [rounds]     (bench/fit.sh installs what it needs)
"""
import os
import statistics
import subprocess
import sys
import time

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quality  # noqa: E402  (the blur, the sRGB curves and the 565 expansion)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "bench", "out", "fit")
EXE = os.path.join(ROOT, "build", "release", "Korvanel")
PHOTO = os.path.join(ROOT, "bench", "out", "photo24.jpg")
PHOTO100 = os.path.join(ROOT, "bench", "out", "photo100.jpg")
W, H = 320, 240

Image.MAX_IMAGE_PIXELS = None


def o(name):
    return os.path.join(OUT, name)


def make_inputs():
    os.makedirs(OUT, exist_ok=True)
    if not os.path.exists(PHOTO):
        # As bench/compare.py makes it: upscaled, with a little noise.
        subprocess.run(["convert", os.path.join(ROOT, "samples", "harvesters.jpg"), "-resize", "6000x4000!", "-seed",
                        "1", "-attenuate", "0.3", "+noise", "Gaussian", "-quality", "90", PHOTO], check=True)
    if not os.path.exists(PHOTO100):
        # 12000x8400, baseline.
        subprocess.run(["vips", "resize", PHOTO, PHOTO100 + "[Q=90]", "2", "--vscale", "2.1"], check=True)


def run(cmd):
    """Wall time and peak resident memory. The peak comes from GNU time: a
    child forked from this (numpy-sized) interpreter would report the
    interpreter's own pages as its peak."""
    report = o("time.txt")
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + cmd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        raise SystemExit("failed: " + " ".join(cmd))
    with open(report) as f:
        return elapsed, int(f.read().split()[-1]) * 1024


def speed(rounds):
    cases = [
        ("Korvanel -s 320x240 --fit cover -f raw565le", [EXE, "-s", "320x240", "--fit", "cover", "-f", "raw565le",
                                                          PHOTO, o("k.raw")]),
        ("vips thumbnail --crop centre", ["vips", "thumbnail", PHOTO, o("v.png"), str(W), "--height", str(H),
                                          "--crop", "centre"]),
        ("vips thumbnail --crop centre --linear", ["vips", "thumbnail", PHOTO, o("vl.png"), str(W), "--height",
                                                   str(H), "--crop", "centre", "--linear"]),
        ("djpeg (full decode only)", ["djpeg", "-outfile", o("d.ppm"), PHOTO]),
    ]
    times = {name: [] for name, _ in cases}
    peaks = {name: 0 for name, _ in cases}
    for _ in range(rounds):
        for name, cmd in cases:
            t, peak = run(cmd)
            times[name].append(t)
            peaks[name] = max(peaks[name], peak)
    ours = statistics.median(times[cases[0][0]])
    print(f"Speed: {PHOTO} (24 MP) to {W}x{H}, median of {rounds} interleaved rounds\n")
    print("| command | median wall | Korvanel / this | peak memory |")
    print("|---|---|---|---|")
    for name, _ in cases:
        m = statistics.median(times[name])
        print(f"| {name} | {m:.3f} s | {ours / m:.2f}x | {peaks[name] / 1e6:.0f} MB |")
    print()


def lanczos_matrix(n_in, n_out):
    """Rows of Lanczos-3 weights, normalised, widened by the reduction."""
    scale = n_in / n_out
    support = 3 * max(1.0, scale)
    m = np.zeros((n_out, n_in))
    for i in range(n_out):
        centre = (i + 0.5) * scale
        lo, hi = max(0, int(np.floor(centre - support))), min(n_in, int(np.ceil(centre + support)) + 1)
        x = (np.arange(lo, hi) + 0.5 - centre) / max(1.0, scale)
        w = np.sinc(x) * np.sinc(x / 3) * (np.abs(x) < 3)
        m[i, lo:hi] = w / w.sum()
    return m


def reference():
    lin = quality.to_linear(np.asarray(Image.open(PHOTO).convert("RGB")).astype(np.float64))
    h, w = lin.shape[:2]
    mh, mw = lanczos_matrix(h, H), lanczos_matrix(w, W)
    return np.stack([mh @ lin[..., c] @ mw.T for c in range(3)], axis=-1)


def words_of_png(png, stem):
    raw = o(stem + ".raw")
    subprocess.run([EXE, "-d", "accurate", "-f", "raw565le", png, raw], check=True)
    return quality.words_from_raw(raw, W, H)


def quality_table():
    ref = reference()
    blurred_ref = quality.to_srgb(quality.blur(ref.copy()))
    Image.fromarray(np.rint(quality.to_srgb(ref)).astype(np.uint8), "RGB").save(o("reference.png"))

    def peer(stem, cmd):
        def go():
            out = o(stem + ".png")
            subprocess.run([out if a == "OUT" else a for a in cmd], check=True, capture_output=True)
            return words_of_png(o(stem + ".png"), stem)
        return go

    def korvanel():
        subprocess.run([EXE, "-s", f"{W}x{H}", "--fit", "fill", "-d", "accurate", "-f", "raw565le", PHOTO,
                        o("korvanel.raw")], check=True)
        return quality.words_from_raw(o("korvanel.raw"), W, H)

    rows = [
        ("Korvanel -s 320x240 --fit fill -d accurate", korvanel),
        ("ImageMagick -resize 320x240! → Korvanel", peer("magick", ["convert", PHOTO, "-resize", f"{W}x{H}!", "OUT"])),
        ("ffmpeg scale=320:240:flags=lanczos → Korvanel",
         peer("ffmpeg", ["ffmpeg", "-y", "-v", "error", "-i", PHOTO, "-vf", f"scale={W}:{H}:flags=lanczos", "OUT"])),
        ("vips thumbnail → Korvanel", peer("vips", ["vips", "thumbnail", PHOTO, "OUT", str(W), "--height", str(H),
                                                    "--size", "force"])),
        ("vips thumbnail --linear → Korvanel", peer("vipsl", ["vips", "thumbnail", PHOTO, "OUT", str(W), "--height",
                                                              str(H), "--size", "force", "--linear"])),
        ("reference, dithered (the ceiling)", lambda: words_of_png(o("reference.png"), "reference")),
    ]
    print(f"Quality: {PHOTO} to {W}x{H}, blurred linear-light PSNR against a float Lanczos-3 resize in linear light\n")
    print("| pipeline | blurred PSNR |")
    print("|---|---|")
    for name, go in rows:
        out = quality.expand(go())
        b = quality.to_srgb(quality.blur(quality.to_linear(out)))
        mse = np.mean((b - blurred_ref) ** 2)
        print(f"| {name} | {10 * np.log10(255.0 ** 2 / mse):.1f} dB |")
    print()


def memory():
    print(f"Memory: {PHOTO100} (100 MP) to {W}x{H}\n")
    print("| command | wall | peak memory |")
    print("|---|---|---|")
    for name, cmd in [
        ("Korvanel -s 320x240 --fit cover -f raw565le", [EXE, "-s", "320x240", "--fit", "cover", "-f", "raw565le",
                                                          PHOTO100, o("k100.raw")]),
        ("vips thumbnail --crop centre --linear", ["vips", "thumbnail", PHOTO100, o("v100.png"), str(W), "--height",
                                                   str(H), "--crop", "centre", "--linear"]),
    ]:
        t, peak = run(cmd)
        print(f"| {name} | {t:.2f} s | {peak / 1e6:.0f} MB |")
    print()


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    make_inputs()
    speed(rounds)
    quality_table()
    memory()


if __name__ == "__main__":
    main()
