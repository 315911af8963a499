#!/bin/bash
# Many files in one call, against the ways users did it before:
#  1. 200 icons (320x240 PNG crops of the bundled photograph): one Korvanel
#     call with -o, our own xargs -P2 loop of single runs, and ImageMagick's
#     mogrify with an ordered dither to 5-6-5 levels. Rounds are interleaved;
#     medians and ratios are printed.
#  2. 1,000 files of mixed formats (the decodable files of tests/corpus, taken
#     in turn), with and without the corpus's one 24 MP picture: -j 1 against
#     -j 2, files per second.
#  3. The peak resident memory of a batch of icons with a 100-megapixel JPEG
#     among them, -j 2, beside the JPEG converted alone.
#   bench/batch.sh [rounds]
# KORVANEL=path/to/Korvanel measures another build (a static one, say).
set -eu
cd "$(dirname "$0")/.."
rounds=${1:-3}
count=200

[ -x /usr/bin/mogrify ] && [ -x /usr/bin/time ] ||
  KORVANEL_EXTRA_PACKAGES="imagemagick time" ./scripts/setup.sh
if [ -z "${KORVANEL:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release >/dev/null
fi
convert=/usr/bin/convert
mogrify=/usr/bin/mogrify

work=$(mktemp -d "${TMPDIR:-/tmp}/korvanel-batch-XXXXXX")
trap 'rm -rf "$work"' EXIT
# A copy of the binary, so a rebuild meanwhile changes nothing measured.
cp "${KORVANEL:-build/release/Korvanel}" "$work/korvanel"
korvanel=$work/korvanel

mkdir "$work/icons"
"$convert" samples/harvesters.jpg -crop 320x240+400+300 +repage "$work/icon.png"
for ((i = 0; i < count; i++)); do cp "$work/icon.png" "$work/icons/$i.png"; done

seconds() {  # runs the command, prints its wall time in seconds
  local start end
  start=$(date +%s%N)
  "$@" >"$work/stdout"
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}
median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
# Every variant writes into an empty folder. The last round's outputs are
# removed, and their deletion written out, before the clock starts: deleting
# a thousand files is no part of converting them.
fresh() {
  rm -rf "$work/out"
  mkdir "$work/out"
  sync
}

one_call() { "$korvanel" -o "$work/out" "$work"/icons/*.png; }
one_call_j1() { "$korvanel" -j 1 -o "$work/out" "$work"/icons/*.png; }
xargs_loop() {
  (cd "$work/icons" && printf '%s\0' *.png |
    xargs -0 -P2 -I{} "$korvanel" {} "$work/out/{}")
}
mogrify_run() { "$mogrify" -path "$work/out" -ordered-dither o8x8,32,64,32 "$work"/icons/*.png; }

variants=(one_call one_call_j1 xargs_loop mogrify_run)
declare -A times
for ((r = 0; r < rounds; r++)); do
  for v in "${variants[@]}"; do
    fresh
    times[$v]+="$(seconds $v) "
  done
done
echo "1. $count icons, 320x240 PNG; seconds, median of $rounds interleaved rounds (all rounds)"
declare -A med
for v in "${variants[@]}"; do
  med[$v]=$(echo "${times[$v]}" | median)
  printf '   %-12s %8s   (%s)\n' "$v" "${med[$v]}" "${times[$v]% }"
done
awk -v a="${med[one_call]}" -v m="${med[mogrify_run]}" -v x="${med[xargs_loop]}" -v j="${med[one_call_j1]}" 'BEGIN {
  printf "   one call / mogrify: %.3fx   one call / xargs -P2: %.3fx   -j 2 speed-up over -j 1: %.2fx\n", a / m, a / x, j / a }'

# 2. Mixed formats. Files ImageMagick reads are the ones a user would give. The
# corpus holds one 24 MP TIFF, a third of the whole set's work, which bounds
# what two workers can gain; the set is measured with it and without it.
make_set() {  # folder, largest pixel count taken
  mkdir "$work/$1"
  mapfile -t good < <(python3 -c '
import csv, sys
for row in csv.DictReader(open("tests/corpus/index.csv")):
    pixels = int(row["width"] or 0) * int(row["height"] or 0)
    if row["magick"] == "ok" and pixels <= int(sys.argv[1]):
        print("tests/corpus/" + row["suite"] + "/" + row["path"])' "$2")
  for ((i = 0; i < 1000; i++)); do
    f=${good[i % ${#good[@]}]}
    cp "$f" "$work/$1/$i.${f##*.}"
  done
}
make_set mixed 1000000000
make_set mixed_small 4000000
mixed() { "$korvanel" -j "$1" -o "$work/out" "$work/$2"/* 2>"$work/stderr" || true; }
for set in mixed mixed_small; do
  m1=() m2=()
  for ((r = 0; r < rounds; r++)); do
    fresh
    m1+=("$(seconds mixed 1 $set)")
    fresh
    m2+=("$(seconds mixed 2 $set)")
  done
  t1=$(echo "${m1[*]}" | median)
  t2=$(echo "${m2[*]}" | median)
  echo "2. 1000 files of mixed formats ($set); seconds, median of $rounds"
  awk -v a="$t1" -v b="$t2" 'BEGIN { printf "   -j 1 %.3f s (%.0f files/s)   -j 2 %.3f s (%.0f files/s)   throughput ratio %.2fx\n", a, 1000 / a, b, 1000 / b, a / b }'
done

# 3. Memory: a 100 MP JPEG among the icons.
"$convert" samples/harvesters.jpg -resize 10000x10000! -quality 90 "$work/icons/big.jpg"
peak() { /usr/bin/time -f %M "$@" 2>&1 >"$work/stdout" | tail -1; }
alone=$(peak "$korvanel" "$work/icons/big.jpg" "$work/big.png")
fresh
batch=$(peak "$korvanel" -j 2 -o "$work/out" "$work"/icons/*)
echo "3. peak resident memory, MiB"
awk -v a="$alone" -v b="$batch" 'BEGIN { printf "   100 MP JPEG alone %.0f   with %d icons, -j 2: %.0f\n", a / 1024, '"$count"', b / 1024 }'
