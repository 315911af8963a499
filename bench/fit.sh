#!/bin/sh
# Speed, quality and memory of fitting to a display size against its peers
# (see bench/fit.py). The peers are installed for this benchmark only.
#   bench/fit.sh [rounds]
set -eu
cd "$(dirname "$0")/.."
KORVANEL_EXTRA_PACKAGES="python3 python3-numpy python3-pil imagemagick ffmpeg libvips-tools libjpeg-turbo-progs time" ./scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target Korvanel >/dev/null
exec /usr/bin/python3 bench/fit.py "$@"
