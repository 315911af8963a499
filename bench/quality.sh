#!/bin/sh
# The quality table of the reduction modes and their peers on the bundled
# photographs, from the tool's real outputs (see bench/quality.py).
#   bench/quality.sh [image ...]
set -eu
cd "$(dirname "$0")/.."
KORVANEL_EXTRA_PACKAGES="python3 python3-numpy python3-pil imagemagick ffmpeg" ./scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target Korvanel >/dev/null
# Debian's own interpreter, which sees the packages just installed.
exec /usr/bin/python3 bench/quality.py "$@"
