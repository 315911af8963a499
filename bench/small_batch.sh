#!/bin/bash
# The cost per file of a batch of small conversions, as a shell loop runs
# them: 200 conversions of a 320x240 PNG, by Korvanel to new names (no flush
# needed), by Korvanel over existing files (each flushed to the disk before it
# replaces the old one), by an earlier Korvanel binary if one is given, and by
# ImageMagick's convert doing a plain PNG to PNG conversion. Rounds are
# interleaved; medians of the per-file times are printed.
#   bench/small_batch.sh [rounds] [earlier-korvanel-binary]
set -eu
cd "$(dirname "$0")/.."
rounds=${1:-5}
before=${2:-}
count=200

if [ ! -x /usr/bin/convert ]; then
  KORVANEL_EXTRA_PACKAGES="imagemagick" ./scripts/setup.sh
fi
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
# The distribution's convert, by its full path: nothing else of that name.
convert=/usr/bin/convert

work=$(mktemp -d "${TMPDIR:-/tmp}/korvanel-small-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Copies of the binaries, so a rebuild meanwhile changes nothing measured.
cp build/release/Korvanel "$work/korvanel"
korvanel=$work/korvanel
if [ -n "$before" ]; then
  cp "$before" "$work/earlier"
  before=$work/earlier
fi
# A 320x240 crop of the bundled photograph, as the input of every run.
"$convert" samples/harvesters.jpg -crop 320x240+400+300 +repage "$work/in.png"

# Runs one variant over fresh or existing outputs; prints ms per file.
batch() {
  local name=$1 fresh=$2
  shift 2
  local out=$work/$name
  if [ "$fresh" = yes ]; then rm -rf "$out"; fi
  mkdir -p "$out"
  local start end i
  start=$(date +%s%N)
  for ((i = 0; i < count; i++)); do
    "$@" "$work/in.png" "$out/$i.png"
  done
  end=$(date +%s%N)
  awk -v ns=$((end - start)) -v n="$count" 'BEGIN { printf "%.2f", ns / 1e6 / n }'
}

variants=("korvanel-new" "korvanel-existing" "convert-new")
[ -n "$before" ] && variants+=("earlier-new" "earlier-existing")
declare -A times
for ((r = 0; r < rounds; r++)); do
  times[korvanel-new]+="$(batch korvanel-new yes "$korvanel") "
  times[korvanel-existing]+="$(batch korvanel-existing no "$korvanel") "
  times[convert-new]+="$(batch convert-new yes "$convert") "
  if [ -n "$before" ]; then
    times[earlier-new]+="$(batch earlier-new yes "$before") "
    times[earlier-existing]+="$(batch earlier-existing no "$before") "
  fi
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
printf '%-20s %s\n' "variant ($count files)" "ms per file, median of $rounds rounds (all rounds)"
for v in "${variants[@]}"; do
  printf '%-20s %s   (%s)\n' "$v" "$(echo "${times[$v]}" | median)" "${times[$v]% }"
done
