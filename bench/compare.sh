#!/bin/sh
# Whole-run speed and memory of Korvanel against the tools people use instead,
# on large inputs made from the bundled photographs. Prints one table.
#   bench/compare.sh [runs] [only the cases whose title holds this text]
set -eu
cd "$(dirname "$0")/.."
KORVANEL_EXTRA_PACKAGES="ffmpeg imagemagick python3" ./scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
exec python3 bench/compare.py "${1:-5}" "${2:-}"
