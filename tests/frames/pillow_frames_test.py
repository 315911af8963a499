#!/usr/bin/python3
"""Every frame --frames writes equals the frame Pillow composes (python3-pil).

usage: pillow_frames_test.py KORVANEL ANIMATION...

For each animation, Pillow's frames (ImageSequence with disposal honoured,
converted to RGBA) are written as PNG files and converted one by one; the
words and alpha planes of `--frames` must equal theirs, and its delays
Pillow's durations. Both sides are reduced with -d none, so that a pixel's
word depends on that pixel alone, and laid onto the same background: Pillow
disposes a GIF frame without a transparent index to the file's background
colour, where browsers (and Korvanel) clear it to transparent, so the
background given is the file's own, on which both look alike. The alpha
planes are compared where Pillow's transparency is the players' (every
frame but those of GIF without a transparent index).

GIF images of no delay are drawn together with the next (GCE groups), so a
frame is Pillow's image that ends a group. An APNG whose default image is no
frame starts at Pillow's frame 1. Then the frames through fitting, turning,
a background and a dither equal Pillow's frames converted so. A still picture is one frame of delay 0.
Exit status 77 (skipped) without Pillow.
"""
import os
import re
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    print("Pillow (python3-pil) is not installed: scripts/setup.sh --tests installs it")
    sys.exit(77)


def gif_groups(im):
    delays = []
    for i in range(im.n_frames):
        im.seek(i)
        delays.append(im.info.get("duration", 0) or 0)
    im.seek(0)
    ends = []
    any_delay = any(d != 0 for d in delays)
    looping = "loop" in im.info
    for i, d in enumerate(delays):
        last = i + 1 == len(delays)
        if (d != 0 or last) if any_delay else (looping or last):
            ends.append(i)
    return ends, [delays[i] for i in ends]


def shown(ms):
    ms = int(round(ms))
    return 100 if ms <= 10 else ms


def pillow_frames(path):
    """(indexes of Pillow's frames that are frames, their delays in ms, background colour, alpha compared)"""
    im = Image.open(path)
    count = getattr(im, "n_frames", 1)
    if im.format == "GIF":
        ends, delays = gif_groups(im)
        # Pillow's palette entry for the background, when the file has a global map.
        background = (0, 0, 0)
        palette = im.global_palette.palette if getattr(im, "global_palette", None) else None
        if palette is not None and "background" in im.info:
            b = im.info["background"] * 3
            background = tuple(palette[b:b + 3])
        transparent = "transparency" in im.info
        return im, ends, [shown(d * 1) for d in delays], background, transparent
    first = 1 if im.format == "PNG" and im.info.get("default_image") else 0
    indexes = list(range(first, count))
    delays = []
    for i in indexes:
        im.seek(i)
        im.load()
        delays.append(shown(im.info.get("duration", 0) or 0))
    return im, indexes, delays, (0, 0, 0), True


def run(args):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise RuntimeError("%s: status %d\n%s%s" % (" ".join(args), done.returncode, done.stdout.decode(),
                                                      done.stderr.decode()))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check(korvanel, path, scratch):
    im, indexes, delays, background, alpha_compared = pillow_frames(path)
    if len(indexes) == 1:
        delays = [0]  # a still picture: shown for good
    colour = "%02x%02x%02x" % background
    width, height = im.size
    ours = os.path.join(scratch, "ours.raw")
    run([korvanel, "--frames", "-d", "none", "--background", colour, "-f", "raw565le", path, ours])
    ours_alpha = os.path.join(scratch, "ours-alpha.raw")
    run([korvanel, "--frames", "-d", "none", "-a", "-f", "raw565le", path, ours_alpha])
    ours_c = os.path.join(scratch, "ours.c")
    run([korvanel, "--frames", "-f", "c", path, ours_c])
    words, planes = read(ours), read(ours_alpha)
    frame_words, frame_planes = width * height * 2, width * height * 3
    failures = []
    if len(words) != frame_words * len(indexes):
        return ["%d frames written, Pillow composes %d" % (len(words) // frame_words, len(indexes))]
    text = read(ours_c).decode()
    found = re.search(r"_DELAYS_MS\[\w+\] = \{([0-9, ]*)\}", text)
    written = [int(d) for d in found.group(1).split(",")] if found else []
    if written != delays:
        failures.append("delays %s, Pillow's %s" % (written, delays))
    for k, i in enumerate(indexes):
        im.seek(i)
        frame = im.convert("RGBA")
        flat = Image.new("RGBA", frame.size, background + (255,))
        flat.alpha_composite(frame)
        expected_png = os.path.join(scratch, "frame.png")
        flat.convert("RGB").save(expected_png)
        expected = os.path.join(scratch, "frame.raw")
        run([korvanel, "-d", "none", "-f", "raw565le", expected_png, expected])
        if words[k * frame_words:(k + 1) * frame_words] != read(expected):
            failures.append("frame %d (Pillow's %d): the words differ" % (k, i))
        if alpha_compared:
            plane = planes[k * frame_planes + frame_words:(k + 1) * frame_planes]
            if plane != frame.getchannel("A").tobytes():
                failures.append("frame %d (Pillow's %d): the alpha plane differs" % (k, i))
    return failures


# Steps every frame goes through as a picture alone: fitted, turned, laid onto
# a colour, dithered; and with its alpha.
STEPS = [["-s", "20x14", "--fit", "cover", "--rotate", "90", "--background", "336699"],
         ["-a", "-s", "16x16", "--flip", "h", "-d", "accurate"]]


def check_steps(korvanel, path, scratch):
    """Each frame through the steps equals Pillow's frame through them, for the
    animations whose transparency Pillow composes as players do."""
    failures = []
    for steps in STEPS:
        # Opened afresh for each pass: Pillow 9.4 composes an APNG whose first
        # frame is disposed to "previous" otherwise once it has gone back to it.
        im, indexes, _, _, alpha_compared = pillow_frames(path)
        if not alpha_compared:
            return []
        ours = os.path.join(scratch, "steps.raw")
        run([korvanel, "--frames"] + steps + ["-f", "raw565le", path, ours])
        words = read(ours)
        expected = b""
        for i in indexes:
            im.seek(i)
            frame_png = os.path.join(scratch, "frame.png")
            im.convert("RGBA").save(frame_png)
            frame_raw = os.path.join(scratch, "frame.raw")
            run([korvanel] + steps + ["-f", "raw565le", frame_png, frame_raw])
            expected += read(frame_raw)
        if words != expected:
            failures.append("through %s the frames differ" % " ".join(steps))
    return failures


def main():
    korvanel, animations = sys.argv[1], sys.argv[2:]
    failed = False
    with tempfile.TemporaryDirectory() as scratch:
        for path in animations:
            failures = check(korvanel, path, scratch) + check_steps(korvanel, path, scratch)
            print("%s: %s" % (path, "; ".join(failures) if failures else "every frame equal"))
            failed = failed or bool(failures)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
