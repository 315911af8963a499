"""How close Korvanel's --profile srgb comes to lcms's own conversion.

Each sample photograph is taken as if its pixels were in Display P3 (a
profile built with lcms: P3's primaries, D65, sRGB's curve) or in Adobe RGB
(1998) (Debian's icc-profiles-free), and saved with that profile embedded:
a JPEG (APP2), a PNG (iCCP), a WebP (ICCP) and a TIFF (tag 34675), as
Pillow writes them. lcms's own conversion to sRGB (Pillow's ImageCms, the
same intent and black-point compensation) of the decoded pixels is the
reference. Korvanel's PNG output (565 words widened to 8 bits) and the
reference are averaged over 4x4 blocks in linear light, taken to CIELAB
(D65) and compared by CIEDE2000: mean, 99th percentile and largest. The
same without --profile shows what the conversion is for.

    /usr/bin/python3 bench/colour.py [image ...]   (needs python3-pil, python3-numpy, icc-profiles-free)
"""
import io
import os
import subprocess
import sys

import numpy as np
from PIL import Image, ImageCms

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "bench", "out", "colour")
EXE = os.path.join(ROOT, "build", "release", "Korvanel")
SAMPLES = [os.path.join(ROOT, "samples", n) for n in ("harvesters.jpg", "hibiscus.png")]
ADOBE = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"


def display_p3():
    """Display P3 as lcms builds it, through a tiny C program (lcms's own API)."""
    path = os.path.join(OUT, "DisplayP3.icc")
    if os.path.exists(path):
        return open(path, "rb").read()
    source = os.path.join(OUT, "p3.c")
    with open(source, "w") as f:
        f.write(r"""
#include <lcms2.h>
int main(int argc, char** argv) {
  cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE p3 = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
  double s[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* c = cmsBuildParametricToneCurve(NULL, 4, s);
  cmsToneCurve* cs[3] = {c, c, c};
  cmsHPROFILE p = cmsCreateRGBProfile(&d65, &p3, cs);
  cmsMLU* m = cmsMLUalloc(NULL, 1);
  cmsMLUsetASCII(m, "en", "US", "Display P3");
  cmsWriteTag(p, cmsSigProfileDescriptionTag, m);
  return cmsSaveProfileToFile(p, argv[1]) ? 0 : 1;
}
""")
    subprocess.run(["cc", source, "-o", source[:-2], "-llcms2"], check=True)
    subprocess.run([source[:-2], path], check=True)
    return open(path, "rb").read()


def to_linear(v):
    v = v / 255.0
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def block_lab(rgb):
    """4x4 block means in linear light, as CIELAB (D65 white)."""
    lin = to_linear(rgb.astype(np.float64))
    h, w = lin.shape[0] // 4 * 4, lin.shape[1] // 4 * 4
    lin = lin[:h, :w].reshape(h // 4, 4, w // 4, 4, 3).mean(axis=(1, 3))
    m = np.array([[0.4124564, 0.3575761, 0.1804375], [0.2126729, 0.7151522, 0.0721750],
                  [0.0193339, 0.1191920, 0.9503041]])
    xyz = lin @ m.T / np.array([0.95047, 1.0, 1.08883])
    f = np.where(xyz > (6 / 29) ** 3, np.cbrt(xyz), xyz / (3 * (6 / 29) ** 2) + 4 / 29)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]), 200 * (f[..., 1] - f[..., 2])], -1)


def ciede2000(lab1, lab2):
    L1, a1, b1 = lab1[..., 0], lab1[..., 1], lab1[..., 2]
    L2, a2, b2 = lab2[..., 0], lab2[..., 1], lab2[..., 2]
    C1, C2 = np.hypot(a1, b1), np.hypot(a2, b2)
    Cm = (C1 + C2) / 2
    G = 0.5 * (1 - np.sqrt(Cm ** 7 / (Cm ** 7 + 25.0 ** 7)))
    a1p, a2p = (1 + G) * a1, (1 + G) * a2
    C1p, C2p = np.hypot(a1p, b1), np.hypot(a2p, b2)
    h1p = np.degrees(np.arctan2(b1, a1p)) % 360
    h2p = np.degrees(np.arctan2(b2, a2p)) % 360
    dLp, dCp = L2 - L1, C2p - C1p
    dh = h2p - h1p
    dh = np.where(C1p * C2p == 0, 0, np.where(dh > 180, dh - 360, np.where(dh < -180, dh + 360, dh)))
    dHp = 2 * np.sqrt(C1p * C2p) * np.sin(np.radians(dh / 2))
    Lm, Cmp = (L1 + L2) / 2, (C1p + C2p) / 2
    hs = h1p + h2p
    hm = np.where(C1p * C2p == 0, hs, np.where(np.abs(h1p - h2p) <= 180, hs / 2,
                                               np.where(hs < 360, (hs + 360) / 2, (hs - 360) / 2)))
    T = (1 - 0.17 * np.cos(np.radians(hm - 30)) + 0.24 * np.cos(np.radians(2 * hm))
         + 0.32 * np.cos(np.radians(3 * hm + 6)) - 0.20 * np.cos(np.radians(4 * hm - 63)))
    dtheta = 30 * np.exp(-(((hm - 275) / 25) ** 2))
    Rc = 2 * np.sqrt(Cmp ** 7 / (Cmp ** 7 + 25.0 ** 7))
    Sl = 1 + 0.015 * (Lm - 50) ** 2 / np.sqrt(20 + (Lm - 50) ** 2)
    Sc, Sh = 1 + 0.045 * Cmp, 1 + 0.015 * Cmp * T
    Rt = -np.sin(np.radians(2 * dtheta)) * Rc
    return np.sqrt((dLp / Sl) ** 2 + (dCp / Sc) ** 2 + (dHp / Sh) ** 2 + Rt * (dCp / Sc) * (dHp / Sh))


def main(images):
    os.makedirs(OUT, exist_ok=True)
    profiles = {"DisplayP3": display_p3(), "AdobeRGB": open(ADOBE, "rb").read()}
    srgb = ImageCms.createProfile("sRGB")
    print(f"{'file':34} {'run':14} {'mean':>6} {'p99':>6} {'max':>6}")
    for image in images:
        name = os.path.splitext(os.path.basename(image))[0]
        pixels = Image.open(image).convert("RGB")
        for pname, icc in profiles.items():
            source = ImageCms.ImageCmsProfile(io.BytesIO(icc))
            for ext, options in (("jpg", {"quality": 95}), ("png", {}), ("webp", {"lossless": True}),
                                 ("tif", {})):
                path = os.path.join(OUT, f"{name}-{pname}.{ext}")
                pixels.save(path, icc_profile=icc, **options)
                decoded = Image.open(path).convert("RGB")
                # The intent the profile's header names, as Korvanel takes it (absolute as relative).
                intent = int.from_bytes(icc[64:68], "big")
                intent = intent if intent in (0, 2) else 1
                reference = ImageCms.profileToProfile(decoded, source, srgb, renderingIntent=intent,
                                                      flags=ImageCms.FLAGS["BLACKPOINTCOMPENSATION"])
                ref_lab = block_lab(np.asarray(reference))
                for run, extra in (("--profile srgb", ["--profile", "srgb"]), ("as stored", [])):
                    out = path + (".srgb.png" if extra else ".stored.png")
                    subprocess.run([EXE, *extra, path, out], check=True, stderr=subprocess.DEVNULL)
                    ours = np.asarray(Image.open(out).convert("RGB"))
                    d = ciede2000(ref_lab, block_lab(ours))
                    print(f"{os.path.basename(path):34} {run:14} {d.mean():6.3f} {np.percentile(d, 99):6.3f} "
                          f"{d.max():6.3f}")


if __name__ == "__main__":
    main(sys.argv[1:] or SAMPLES)
