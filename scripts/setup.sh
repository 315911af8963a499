#!/bin/sh
# Installs the Debian packages Korvanel needs.
#   ./scripts/setup.sh           what building and running the tool needs
#   ./scripts/setup.sh --tests   that, and what the tests (avr-gcc and Pillow included),
#                                the benchmarks and the install and package tests need
# KORVANEL_EXTRA_PACKAGES adds more (CI's fuzzing adds clang).
# Idempotent: packages already present are not touched, and apt is not even
# consulted when nothing is missing.
set -eu

packages="cmake ninja-build g++ pkg-config
libboost-program-options-dev libboost-dev
libspng-dev libjpeg62-turbo-dev libgif-dev libtiff-dev libwebp-dev zlib1g-dev libisal-dev libstb-dev liblz4-dev liblcms2-dev
librsvg2-dev libheif-dev libjxl-dev"

for argument in "$@"; do
  case "$argument" in
    --tests) packages="$packages libgtest-dev libgmock-dev libbenchmark-dev libpng-dev man-db dpkg-dev file gcc-avr avr-libc binutils-avr python3-pil librsvg2-bin libheif-examples libjxl-tools" ;;
    *)
      echo "usage: $0 [--tests]" >&2
      exit 2
      ;;
  esac
done
packages="$packages ${KORVANEL_EXTRA_PACKAGES:-}"

missing=""
for p in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing="$missing $p" ;;
  esac
done

[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing
