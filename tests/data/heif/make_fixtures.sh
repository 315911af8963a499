#!/bin/sh
# Writes the HEIF fixtures again (Debian 12: python3-pil, libheif-examples).
# heif-enc's lossy output depends on the encoder's version: the -ref.png
# twins are always made from the .heic/.avif files by heif-convert.
set -eu
cd "$(dirname "$0")"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
/usr/bin/python3 - "$scratch" <<'PY'
import struct, sys, zlib
from PIL import Image, ImageCms
out = sys.argv[1]
w, h = 48, 32
photo = Image.new('RGB', (w, h))
alpha = Image.new('RGBA', (w, h))
for y in range(h):
    for x in range(w):
        photo.putpixel((x, y), (x * 5 % 256, y * 8 % 256, (x * y) % 256))
        alpha.putpixel((x, y), (200, x * 5 % 256, 60, min(255, (x + y) * 6)))
photo.save(out + '/photo.png', icc_profile=ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes())
alpha.save(out + '/alpha.png')
rows = b''.join(b'\0' + b''.join(struct.pack('>HHH', x * 1361 % 65536, y * 2003 % 65536, (x + y) * 977 % 65536)
                                  for x in range(w)) for y in range(h))
chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
open(out + '/deep.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 16, 2, 0, 0, 0)) +
                                    chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
PY
heif-enc -q 90 "$scratch/photo.png" -o photo.heic
heif-enc -q 90 "$scratch/alpha.png" -o alpha.avif
heif-enc -L -A "$scratch/alpha.png" -o lossless.avif
heif-enc -b 10 -q 90 "$scratch/deep.png" -o deep10.heic
heif-enc -b 12 -q 90 -A -p chroma=444 "$scratch/deep.png" -o deep12.avif
./add_transform.py photo.heic rot90.heic irot:1
./add_transform.py photo.heic rotmir.heic irot:3 imir:0
./add_transform.py photo.heic mir1.heic imir:1
for f in photo.heic alpha.avif lossless.avif deep10.heic deep12.avif rot90.heic rotmir.heic mir1.heic; do
  heif-convert "$f" "${f%.*}-ref.png" > /dev/null
done
