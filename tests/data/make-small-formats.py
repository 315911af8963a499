#!/usr/bin/python3
# Writes the TGA, PNM and QOI fixtures in tests/data/{tga,pnm,qoi} and, beside
# each, the reference decode of an independent reader as an 8-bit PNG
# (NAME.ref.png). Run from the repository with Debian 12's python3-pil,
# netpbm and qoi installed; the output is committed, and the tests need none
# of these tools. Writers: Pillow 9.4, Netpbm 11.01, qoiconv (the format's
# reference encoder), ImageMagick 6.9 and the small hand writers below for the
# variants none of them makes. Readers of the references: Pillow, Netpbm
# (pamdepth's rounding to maxval 255, then pamtopng) and qoiconv.
import io
import os
import struct
import subprocess
import sys

from PIL import Image

ROOT = os.path.dirname(os.path.abspath(__file__))
W, H = 7, 5


def source_rgba():
    """A small picture with gradients, a run of one colour over a row's end,
    recurring colours, and opaque, translucent and transparent pixels."""
    im = Image.new("RGBA", (W, H))
    for y in range(H):
        for x in range(W):
            r, g, b = (x * 37 + y * 11) % 256, (y * 61 + 7) % 256, (x * y * 29 + 90) % 256
            a = 255 if (x + y) % 4 else (0 if x % 2 else 128)
            if y == 1 and x >= 4 or y == 2 and x <= 2:
                r, g, b, a = 200, 30, 60, 255  # one colour across the end of row 1
            im.putpixel((x, y), (r, g, b, a))
    return im


def run(cmd, data=None):
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, check=True).stdout


def put(folder, name, data):
    with open(os.path.join(ROOT, folder, name), "wb") as f:
        f.write(data)


def pillow_reference(folder, name, mode):
    im = Image.open(os.path.join(ROOT, folder, name))
    im.load()
    im.convert(mode).save(os.path.join(ROOT, folder, name.rsplit(".", 1)[0] + ".ref.png"))


def magick_reference(folder, name):
    """ImageMagick's reading, as 8-bit RGBA without colour chunks."""
    path = os.path.join(ROOT, folder, name)
    subprocess.run(["convert", path, "-strip", "-depth", "8", "PNG32:" + path.rsplit(".", 1)[0] + ".ref.png"],
                   check=True)


def tga_netpbm_reference(name):
    """Netpbm's tgatoppm, with the alpha it reads from 32-bit values."""
    path = os.path.join(ROOT, "tga", name)
    colours = run(["tgatoppm", "--alphaout=/tmp/korvanel-tga-alpha.pgm", path])
    put("tga", name[:-4] + ".ref.png", run(["pnmtopng", "-alpha=/tmp/korvanel-tga-alpha.pgm"], colours))


def netpbm_reference(folder, name, source_name=None):
    """Netpbm's reading of a PNM/PAM (or of a TGA or QOI through its own
    converter), brought to maxval 255 by pamdepth's rounding."""
    data = open(os.path.join(ROOT, folder, source_name or name), "rb").read()
    if name.endswith(".tga"):
        data = run(["tgatoppm"], data)
    elif name.endswith(".qoi"):
        data = run(["qoitopam"], data)
    png = run(["pamtopng"], run(["pamdepth", "255"], data))
    put(folder, name.rsplit(".", 1)[0] + ".ref.png", png)


# ---- TGA ----

def tga_header(image_type, width, height, depth, descriptor, map_first=0, map_length=0, map_bits=0, ident=b""):
    return struct.pack("<BBBHHBHHHHBB", len(ident), 1 if map_length else 0, image_type, map_first, map_length,
                       map_bits, 0, 0, width, height, depth, descriptor) + ident


def tga_rle(pixels):
    """Run-length packets over the whole pixel sequence: runs of 2 or more and
    raw packets between, each at most 128, crossing rows freely."""
    out, i, n = bytearray(), 0, len(pixels)
    while i < n:
        j = i
        while j + 1 < n and pixels[j + 1] == pixels[i] and j - i < 127:
            j += 1
        if j > i:
            out += bytes([0x80 | (j - i)]) + pixels[i]
            i = j + 1
            continue
        k = i
        while k + 1 < n and pixels[k + 1] != pixels[k] and k - i < 127:
            k += 1
        out += bytes([k - i]) + b"".join(pixels[i:k + 1])
        i = k + 1
    return bytes(out)


def tga_footer(extension_attribute=None):
    """The TGA 2.0 footer, with an extension area holding only its size and
    its attribute type when one is given."""
    if extension_attribute is None:
        return b"\0" * 8 + b"TRUEVISION-XFILE.\0"
    area = bytearray(495)
    struct.pack_into("<H", area, 0, 495)
    area[494] = extension_attribute
    return bytes(area), b"TRUEVISION-XFILE.\0"


def pack555(r, g, b, a):
    return struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3) | (0x8000 if a >= 128 else 0))


def hand_tga(name, kind, depth, rle=False, descriptor=0, map_bits=0, extension=None, map_first=0):
    """A TGA of the source picture, rows bottom-up unless descriptor has 0x20,
    right to left with 0x10."""
    im = source_rgba()
    rows = range(H) if descriptor & 0x20 else range(H - 1, -1, -1)
    cols = range(W - 1, -1, -1) if descriptor & 0x10 else range(W)
    seq = [im.getpixel((x, y)) for y in rows for x in cols]
    palette = []
    if kind == "mapped":
        for p in seq:
            if p not in palette:
                palette.append(p)
        stored = [bytes([palette.index(p) + map_first]) for p in seq]
    elif kind == "grey":
        stored = [bytes([(r * 3 + g * 5 + b * 2) // 10] + ([a] if depth == 16 else [])) for r, g, b, a in seq]
    elif depth in (15, 16):
        stored = [pack555(*p) for p in seq]
    else:
        stored = [bytes([b, g, r] + ([a] if depth == 32 else [])) for r, g, b, a in seq]
    cmap = b""
    if palette:
        if map_bits in (15, 16):
            cmap = b"".join(pack555(*p) for p in palette)
        else:
            cmap = b"".join(bytes([b, g, r] + ([a] if map_bits == 32 else [])) for r, g, b, a in palette)
    image_type = {"mapped": 1, "true": 2, "grey": 3}[kind] + (8 if rle else 0)
    body = tga_header(image_type, W, H, depth, descriptor, map_first, len(palette), map_bits, b"Korvanel") + cmap
    body += tga_rle(stored) if rle else b"".join(stored)
    if extension is None:
        data = body + tga_footer()
    else:
        area, signature = tga_footer(extension)
        data = body + area + struct.pack("<II", len(body), 0) + signature
    put("tga", name, data)


def make_tga():
    im = source_rgba()
    for mode, suffix in (("RGBA", "rgba32"), ("RGB", "rgb24"), ("LA", "grey16"), ("L", "grey8"), ("P", "mapped24")):
        source = im.convert(mode) if mode != "P" else im.convert("RGB").convert("P")
        for rle in (False, True):
            for orientation in (-1, 1):
                name = "pil-%s%s%s.tga" % (suffix, "-rle" if rle else "", "-top" if orientation > 0 else "")
                buf = io.BytesIO()
                source.save(buf, "TGA", rle=rle, orientation=orientation)
                put("tga", name, buf.getvalue())
                pillow_reference("tga", name, "RGBA" if "A" in mode else "RGB")
    # ImageMagick's writer, run-length encoded with alpha.
    im.save("/tmp/korvanel-tga-source.png")
    put("tga", "im-rgba32-rle.tga", run(["convert", "/tmp/korvanel-tga-source.png", "-compress", "RLE", "tga:-"]))
    pillow_reference("tga", "im-rgba32-rle.tga", "RGBA")
    # Variants no writer above makes, read by Pillow. Pillow 9.4 refuses
    # run-length packets that run on into the next row, ImageMagick 6.9 and
    # Netpbm ignore the right-to-left bit: such a file's reference is Pillow's
    # reading of its uncompressed twin (the same picture), or Netpbm's
    # tgatoppm with its alpha where the rows go left to right.
    for name, kwargs, reference in (
        ("rgb16-a1.tga", dict(kind="true", depth=16, descriptor=1), "RGB"),
        ("rgb16-a1-rle-right.tga", dict(kind="true", depth=16, rle=True, descriptor=0x11), "rgb16-a1.tga"),
        ("rgba32-right-top.tga", dict(kind="true", depth=32, descriptor=0x38), "RGBA"),
        ("rgba32-rle-right.tga", dict(kind="true", depth=32, rle=True, descriptor=0x18), "rgba32-right-top.tga"),
        ("rgbx32-no-alpha-bits.tga", dict(kind="true", depth=32, descriptor=0), "RGB"),
        ("rgba32-ext-no-alpha.tga", dict(kind="true", depth=32, descriptor=8, extension=0), "RGB"),
        ("rgba32-ext-alpha.tga", dict(kind="true", depth=32, descriptor=8, extension=3), "RGBA"),
        ("mapped32-rle.tga", dict(kind="mapped", depth=8, rle=True, descriptor=8, map_bits=32), "netpbm"),
        ("mapped16.tga", dict(kind="mapped", depth=8, descriptor=0, map_bits=16), "RGB"),
        ("mapped24-first5.tga", dict(kind="mapped", depth=8, map_bits=24, map_first=5), "RGB"),
    ):
        hand_tga(name, **kwargs)
        if reference == "netpbm":
            tga_netpbm_reference(name)
        elif reference.endswith(".tga"):
            twin = os.path.join(ROOT, "tga", reference[:-4] + ".ref.png")
            put("tga", name[:-4] + ".ref.png", open(twin, "rb").read())
        else:
            pillow_reference("tga", name, reference)
    # Pillow reads neither 15-bit pixels nor a map of 15-bit entries: Netpbm's
    # tgatoppm does.
    hand_tga("rgb15.tga", kind="true", depth=15)
    hand_tga("mapped15-top.tga", kind="mapped", depth=8, map_bits=15, descriptor=0x20)
    for name in ("rgb15.tga", "mapped15-top.tga"):
        netpbm_reference("tga", name)


# ---- PNM ----

def make_pnm():
    im = source_rgba()
    rgb, grey = im.convert("RGB"), im.convert("L")
    bits = grey.point(lambda v: 255 if v > 100 else 0).convert("1")
    for name, source in (("pil-p6.ppm", rgb), ("pil-p5.pgm", grey), ("pil-p4.pbm", bits)):
        buf = io.BytesIO()
        source.save(buf, "PPM")
        put("pnm", name, buf.getvalue())
        pillow_reference("pnm", name, "RGB")
    raw = {n: open(os.path.join(ROOT, "pnm", n), "rb").read() for n in ("pil-p6.ppm", "pil-p5.pgm", "pil-p4.pbm")}
    # Plain forms, other maxvals and 16-bit samples by Netpbm.
    put("pnm", "p3.ppm", run(["pnmtoplainpnm"], raw["pil-p6.ppm"]))
    put("pnm", "p2.pgm", run(["pnmtoplainpnm"], raw["pil-p5.pgm"]))
    put("pnm", "p1.pbm", run(["pnmtoplainpnm"], raw["pil-p4.pbm"]))
    put("pnm", "p6-maxval1000.ppm", run(["pamdepth", "1000"], raw["pil-p6.ppm"]))
    put("pnm", "p6-16bit.ppm", run(["pamdepth", "65535"], raw["pil-p6.ppm"]))
    put("pnm", "p5-16bit.pgm", run(["pamdepth", "65535"], raw["pil-p5.pgm"]))
    put("pnm", "p5-maxval100.pgm", run(["pamdepth", "100"], raw["pil-p5.pgm"]))
    put("pnm", "p2-maxval31.pgm", run(["pnmtoplainpnm"], run(["pamdepth", "31"], raw["pil-p5.pgm"])))
    # Comments and odd white space, by hand: Netpbm reads them.
    p3 = run(["pnmtoplainpnm"], run(["pamdepth", "15"], raw["pil-p6.ppm"])).split(b"\n", 3)
    put("pnm", "p3-comments.ppm", b"P3\n# a comment\n\t" + p3[1].replace(b" ", b"\r\n# another\n ") +
        b"\x0b" + p3[2] + b"\n#\n" + p3[3].replace(b" ", b"\t\t"))
    # PAM: RGB_ALPHA and GRAYSCALE_ALPHA from PNGs, the others by pamtopam.
    im.save("/tmp/korvanel-pnm-rgba.png")
    im.convert("LA").save("/tmp/korvanel-pnm-la.png")
    put("pnm", "rgb_alpha.pam", run(["pngtopam", "-alphapam", "/tmp/korvanel-pnm-rgba.png"]))
    put("pnm", "grayscale_alpha-16bit.pam",
        run(["pamdepth", "65535"], run(["pngtopam", "-alphapam", "/tmp/korvanel-pnm-la.png"])))
    put("pnm", "rgb.pam", run(["pamtopam"], raw["pil-p6.ppm"]))
    put("pnm", "grayscale.pam", run(["pamtopam"], raw["pil-p5.pgm"]))
    put("pnm", "blackandwhite.pam", run(["pamtopam"], raw["pil-p4.pbm"]))
    # BLACKANDWHITE_ALPHA, which no converter writes, by hand.
    bw = bytes(v for y in range(H) for x in range(W)
               for v in ((1 if bits.getpixel((x, y)) else 0), (1 if im.getpixel((x, y))[3] >= 128 else 0)))
    put("pnm", "blackandwhite_alpha.pam",
        b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n" % (W, H) + bw)
    for name in ("p3.ppm", "p2.pgm", "p1.pbm", "p6-maxval1000.ppm", "p6-16bit.ppm", "p5-16bit.pgm",
                 "p5-maxval100.pgm", "p2-maxval31.pgm", "p3-comments.ppm", "rgb_alpha.pam",
                 "grayscale_alpha-16bit.pam", "rgb.pam", "grayscale.pam", "blackandwhite.pam",
                 "blackandwhite_alpha.pam"):
        netpbm_reference("pnm", name)


# ---- QOI ----

def make_qoi():
    im = source_rgba()
    # A larger picture too, so that every op (index, diff, luma, run, RGB,
    # RGBA) appears: smooth gradients, flat areas, recurring colours.
    big = Image.new("RGBA", (40, 24))
    for y in range(24):
        for x in range(40):
            if x < 10:
                p = (x * 3, y * 2, 100, 255)             # small steps: diff
            elif x < 20:
                p = (x * 9, y * 11, x * 7, 255)          # medium steps: luma
            elif x < 30:
                p = (250, 250, 250, 255) if y % 3 else (x * 50 % 256, y * 90 % 256, 17, 255)  # runs, rgb
            else:
                p = ((0, 0, 255, 255), (255, 0, 0, 90), (0, 200, 0, 0))[(x + y) % 3]  # index, rgba
            big.putpixel((x, y), p)
    for name, picture in (("rgba.qoi", im), ("rgb.qoi", im.convert("RGB")), ("ops-rgba.qoi", big),
                          ("ops-rgb.qoi", big.convert("RGB"))):
        png = "/tmp/korvanel-" + name + ".png"
        picture.save(png)
        subprocess.run(["qoiconv", png, os.path.join(ROOT, "qoi", name)], check=True)
        subprocess.run(["qoiconv", os.path.join(ROOT, "qoi", name),
                        os.path.join(ROOT, "qoi", name[:-4] + ".ref.png")], check=True)
    # The colour space byte set to linear: the same pixels.
    data = bytearray(open(os.path.join(ROOT, "qoi", "rgba.qoi"), "rb").read())
    data[13] = 1
    put("qoi", "rgba-linear.qoi", bytes(data))
    # Netpbm's own QOI writer, read back by qoiconv.
    put("qoi", "netpbm-rgb.qoi", run(["pamtoqoi"], run(["pngtopam", "/tmp/korvanel-ops-rgb.qoi.png"])))
    subprocess.run(["qoiconv", os.path.join(ROOT, "qoi", "netpbm-rgb.qoi"),
                    os.path.join(ROOT, "qoi", "netpbm-rgb.ref.png")], check=True)


if __name__ == "__main__":
    for folder in ("tga", "pnm", "qoi"):
        os.makedirs(os.path.join(ROOT, folder), exist_ok=True)
    make_tga()
    make_pnm()
    make_qoi()
    sys.exit(0)
