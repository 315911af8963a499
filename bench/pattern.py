"""How patterned each dither of flat colours is, from the tool's real outputs.

Every grey 1-254 is converted as a flat 128 x 128 picture (-f raw565le). For
each output, the deviation of its light from the patch's mean (green, the
channel of most levels, as the panel shows it: level k as the code value
k / 63, decoded from sRGB) is taken through a 2-D Fourier transform, and the
share of its power in the single strongest frequency is reported: near 1 for a
pattern of one period (a cross-hatch the eye picks out as a texture), near 0
for a grain without a period. Beside it the blurred linear-light PSNR of the
flat patches (bench/quality.py's measure, scored as the panel shows the
levels): how much of the pattern is left after the eye's blur.

    /usr/bin/python3 bench/pattern.py    (bench/quality.sh installs what it needs)
"""
import os
import subprocess

import numpy as np
from PIL import Image

import quality

MODES = ("classic", "accurate", "ordered", "blue-noise")
SIDE = 128


def main():
    os.makedirs(quality.OUT, exist_ok=True)
    src = os.path.join(quality.OUT, "flat.png")
    out = os.path.join(quality.OUT, "flat.raw")
    rows = {m: ([], []) for m in MODES}
    for v in range(1, 255):
        image = np.full((SIDE, SIDE, 3), v, np.uint8)
        Image.fromarray(image, "RGB").save(src)
        for mode in MODES:
            subprocess.run([quality.EXE, "-d", mode, "-f", "raw565le", src, out], check=True)
            words = quality.words_from_raw(out, SIDE, SIDE)
            expanded = quality.expand_panel(words)
            light = quality.to_linear(expanded[..., 1])
            deviation = light - light.mean()
            power = np.abs(np.fft.fft2(deviation)) ** 2
            shares, psnrs = rows[mode]
            if power.sum() > 0:
                shares.append(power.max() / power.sum())
            psnrs.append(quality.score(image, expanded)[0])
    print("| -d | strongest frequency's share of the pattern's power, median over greys 1-254 |"
          " flat greys' blurred PSNR, dB: lowest / median |")
    print("|---|---|---|")
    for mode in MODES:
        shares, psnrs = rows[mode]
        finite = [p for p in psnrs if np.isfinite(p)]
        print(f"| {mode} | {np.median(shares):.3f} | {min(finite):.2f} / {np.median(finite):.2f} |")


if __name__ == "__main__":
    main()
