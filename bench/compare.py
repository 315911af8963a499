"""Times whole runs of Korvanel, its peers and the codec floor, interleaved.

Every case runs each of its commands once per round, in turn, for several
rounds, so that the machine's noise falls on all of them alike; the table shows
each command's median wall time, the ratio to Korvanel, and the peak resident
memory (from wait4) per pixel.
"""
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "bench", "out")
EXE = os.path.join(ROOT, "build", "release", "Korvanel")
FLOOR = os.path.join(ROOT, "build", "release", "bench", "codec_floor")


def make_inputs():
    os.makedirs(OUT, exist_ok=True)
    photo = os.path.join(ROOT, "samples", "harvesters.jpg")
    alpha = os.path.join(ROOT, "samples", "hibiscus-alpha.png")
    recipes = {
        # A 24-megapixel photograph: upscaled, with a little noise so that it
        # compresses like a real one.
        "photo24.jpg": ["convert", photo, "-resize", "6000x4000!", "-seed", "1", "-attenuate", "0.3",
                        "+noise", "Gaussian", "-quality", "90"],
        "photo24.png": ["convert", os.path.join(OUT, "photo24.jpg"), "PNG24:"],
        "rgba12.png": ["convert", alpha, "-resize", "4000x3000!", "-seed", "2", "-attenuate", "0.3",
                       "+noise", "Gaussian", "PNG32:"],
        "photo1.png": ["convert", photo, "-resize", "1155x866!", "PNG24:"],
        "tiny.png": ["convert", photo, "-resize", "100x75!", "PNG24:"],
        "icon.png": ["convert", photo, "-resize", "320x240!", "PNG24:"],
    }
    for name, cmd in recipes.items():
        path = os.path.join(OUT, name)
        if os.path.exists(path):
            continue
        cmd = list(cmd)
        if cmd[-1].endswith(":"):
            cmd[-1] = cmd[-1] + path
        else:
            cmd.append(path)
        subprocess.run(cmd, check=True)


# A batch of small conversions is timed as a whole: LOOP runs of the command.
LOOP = 200


def run(cmd, times=1):
    start = time.perf_counter()
    peak = 0
    for _ in range(times):
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit("failed: " + " ".join(cmd))
        peak = max(peak, usage.ru_maxrss * 1024)
    return time.perf_counter() - start, peak


def pixels(path):
    out = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True)
    w, h = out.stdout.split()
    return int(w) * int(h)


def o(name):
    return os.path.join(OUT, name)


def cases():
    jpg, png, rgba, small, tiny = o("photo24.jpg"), o("photo24.png"), o("rgba12.png"), o("photo1.png"), o("tiny.png")
    icon = o("icon.png")
    # References for the floor: the tool's own 16 bpp BMP of each input.
    for src, ref in [(jpg, "ref-jpg.bmp"), (png, "ref-png.bmp"), (small, "ref-small.bmp"), (tiny, "ref-tiny.bmp")]:
        subprocess.run([EXE, "-f", "bmp", src, o(ref)], check=True)
    return [
        ("24 MP JPEG -> BMP", jpg, [
            ("korvanel", [EXE, "-f", "bmp", jpg, o("k1.bmp")]),
            ("ffmpeg", ["ffmpeg", "-y", "-v", "error", "-i", jpg, "-pix_fmt", "rgb565le", o("f1.bmp")]),
            ("floor", [FLOOR, jpg, o("ref-jpg.bmp"), o("c1.bmp"), "bmp"]),
        ]),
        ("24 MP JPEG -> PNG", jpg, [
            ("korvanel", [EXE, jpg, o("k2.png")]),
            ("accurate", [EXE, "-d", "accurate", jpg, o("a2.png")]),
            ("ffmpeg", ["ffmpeg", "-y", "-v", "error", "-i", jpg, "-vf", "format=rgb565le", o("f2.png")]),
            ("magick", ["convert", jpg, "-ordered-dither", "o8x8,32,64,32", o("m2.png")]),
            ("floor", [FLOOR, jpg, o("ref-jpg.bmp"), o("c2.png"), "png"]),
        ]),
        ("24 MP PNG -> PNG", png, [
            ("korvanel", [EXE, png, o("k3.png")]),
            ("ffmpeg", ["ffmpeg", "-y", "-v", "error", "-i", png, "-vf", "format=rgb565le", o("f3.png")]),
            ("floor", [FLOOR, png, o("ref-png.bmp"), o("c3.png"), "png"]),
        ]),
        ("24 MP PNG -> BMP", png, [
            ("korvanel", [EXE, "-f", "bmp", png, o("k4.bmp")]),
            ("ffmpeg", ["ffmpeg", "-y", "-v", "error", "-i", png, "-pix_fmt", "rgb565le", o("f4.bmp")]),
            ("floor", [FLOOR, png, o("ref-png.bmp"), o("c4.bmp"), "bmp"]),
        ]),
        ("12 MP RGBA PNG -> PNG (alpha)", rgba, [
            ("korvanel", [EXE, "-a", rgba, o("k5.png")]),
            ("ffmpeg", ["ffmpeg", "-y", "-v", "error", "-i", rgba, "-pix_fmt", "rgba", o("f5.png")]),
            ("floor", [FLOOR, rgba, o("ref-png.bmp"), o("c5.png"), "rgba"]),
        ]),
        ("1 MP PNG -> PNG", small, [
            ("korvanel", [EXE, small, o("k6.png")]),
            ("ffmpeg", ["ffmpeg", "-y", "-v", "error", "-i", small, "-vf", "format=rgb565le", o("f6.png")]),
            ("floor", [FLOOR, small, o("ref-small.bmp"), o("c6.png"), "png"]),
        ]),
        # The outputs for devices beside BMP (the baseline here) and PNG.
        ("24 MP JPEG -> device formats", jpg, [
            ("korvanel", [EXE, "-f", "bmp", jpg, o("d1.bmp")]),
            ("raw565le", [EXE, "-f", "raw565le", jpg, o("d1-le.raw")]),
            ("raw565be", [EXE, "-f", "raw565be", jpg, o("d1-be.raw")]),
            ("c", [EXE, "-f", "c", jpg, o("d1.c")]),
            ("lvgl", [EXE, "-f", "lvgl", jpg, o("d1-lvgl.c")]),
            ("lvglbin", [EXE, "-f", "lvglbin", jpg, o("d1-lvgl.bin")]),
            ("png", [EXE, jpg, o("d1.png")]),
        ]),
        ("12 MP RGBA PNG -> device (alpha)", rgba, [
            ("korvanel", [EXE, "-a", "-f", "bmp", rgba, o("d2.bmp")]),
            ("raw565le", [EXE, "-a", "-f", "raw565le", rgba, o("d2-le.raw")]),
            ("raw565be", [EXE, "-a", "-f", "raw565be", rgba, o("d2-be.raw")]),
            ("c", [EXE, "-a", "-f", "c", rgba, o("d2.c")]),
            ("lvgl", [EXE, "-a", "-f", "lvgl", rgba, o("d2-lvgl.c")]),
            ("lvglbin", [EXE, "-a", "-f", "lvglbin", rgba, o("d2-lvgl.bin")]),
            ("png", [EXE, "-a", rgba, o("d2.png")]),
        ]),
        (f"{LOOP} x 320x240 PNG -> PNG", icon, [
            ("korvanel", [EXE, icon, o("k8.png")]),
            ("magick", ["convert", icon, "-ordered-dither", "o8x8,32,64,32", o("m8.png")]),
            ("ffmpeg", ["ffmpeg", "-y", "-v", "error", "-i", icon, "-vf", "format=rgb565le", o("f8.png")]),
            ("help", [EXE, "-h"]),
        ]),
        ("100x75 PNG -> PNG", tiny, [
            ("korvanel", [EXE, tiny, o("k7.png")]),
            ("ffmpeg", ["ffmpeg", "-y", "-v", "error", "-i", tiny, "-vf", "format=rgb565le", o("f7.png")]),
            ("floor", [FLOOR, tiny, o("ref-tiny.bmp"), o("c7.png"), "png"]),
        ]),
    ]


# The goals: Korvanel's median time over a peer's, in one case.
GOALS = [
    ("24 MP JPEG -> BMP", "ffmpeg", None),
    ("24 MP JPEG -> PNG", "ffmpeg", 0.12),
    ("24 MP PNG -> PNG", "ffmpeg", 0.18),
    ("12 MP RGBA PNG -> PNG (alpha)", "ffmpeg", 0.35),
    (f"{LOOP} x 320x240 PNG -> PNG", "magick", 0.15),
]

# Goals between two of our own commands in one case: the first's median over the second's.
OWN_GOALS = [
    ("24 MP JPEG -> device formats", "lvgl", "c", 1.3),
]


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    only = sys.argv[2] if len(sys.argv) > 2 else ""  # run only the cases whose title holds this
    make_inputs()
    print(f"{'case':34} {'command':9} {'median s':>9} {'x korvanel':>10} {'peak MiB':>9} {'B/px':>6} {'out MB':>7}")
    medians = {}
    for title, src, commands in cases():
        if only not in title:
            continue
        n = pixels(src)
        times = {name: [] for name, _ in commands}
        peaks = {name: 0 for name, _ in commands}
        repeat = LOOP if title.startswith(f"{LOOP} x") else 1
        for _ in range(rounds):
            for name, cmd in commands:
                t, rss = run(cmd, repeat)
                times[name].append(t)
                peaks[name] = max(peaks[name], rss)
        base = statistics.median(times["korvanel"])
        case = title
        for name, cmd in commands:
            med = statistics.median(times[name])
            medians[(case, name)] = med
            out = cmd[-1] if name != "floor" else cmd[-2]
            size = os.path.getsize(out) / 1e6 if os.path.exists(out) else 0.0
            print(f"{title:34} {name:9} {med:9.3f} {med / base:10.2f} {peaks[name] / 2**20:9.1f} "
                  f"{peaks[name] / n:6.2f} {size:7.1f}")
            title = ""
    print()
    print(f"{'case':32} {'peer':9} {'korvanel / peer':>15} {'goal':>6}")
    for case, peer, goal in GOALS:
        if (case, "korvanel") not in medians:
            continue  # not run this time
        ratio = medians[(case, "korvanel")] / medians[(case, peer)]
        print(f"{case:32} {peer:9} {ratio:15.2f} {('<= %.2f' % goal) if goal else '':>6}")
    for case, command, baseline, goal in OWN_GOALS:
        if (case, command) not in medians:
            continue
        ratio = medians[(case, command)] / medians[(case, baseline)]
        print(f"{case:32} {command + ' / ' + baseline:25} {ratio:6.2f} {'<= %.2f' % goal:>8}")


if __name__ == "__main__":
    main()
