#!/bin/sh
# Peak resident memory of whole runs, per pixel, measured with /usr/bin/time -v.
# Uses the large inputs bench/compare.py makes (run it once first).
#   bench/memory.sh                      (this build)
#   KORVANEL=path/to/Korvanel bench/memory.sh   (another build, to compare)
set -eu
cd "$(dirname "$0")/.."
KORVANEL_EXTRA_PACKAGES="time imagemagick ffmpeg" ./scripts/setup.sh
exe=${KORVANEL:-build/release/Korvanel}
out=bench/out
[ -f $out/photo24.png ] || python3 -c "import sys; sys.path.insert(0, 'bench'); import compare; compare.make_inputs()"
# A 100-megapixel photograph (10000 x 10000), under the default pixel limit.
# ffmpeg, as ImageMagick's default policy refuses images this large.
[ -f $out/photo100.jpg ] || ffmpeg -v error -y -i $out/photo24.jpg -vf scale=10000:10000 -q:v 3 $out/photo100.jpg

measure() {  # label, pixels, arguments...
  label=$1; pixels=$2; shift 2
  kb=$(/usr/bin/time -v "$exe" "$@" 2>&1 >"$out/stdout.txt" | awk -F': ' '/Exit status/{status=$2} /Maximum resident set size/{kb=$2} END{print status == 0 ? kb : "failed"}')
  [ "$kb" = failed ] && { printf "%-32s failed\n" "$label"; return; }
  awk -v l="$label" -v kb="$kb" -v n="$pixels" 'BEGIN { printf "%-32s %8.1f MiB %6.2f bytes/pixel\n", l, kb/1024, kb*1024/n }'
}

mp24=24000000; mp12=12000000; mp100=100000000
measure "24 MP JPEG -> PNG"          $mp24 $out/photo24.jpg $out/m.png
measure "24 MP JPEG -> BMP"          $mp24 -f bmp $out/photo24.jpg $out/m.bmp
measure "24 MP PNG -> PNG"           $mp24 $out/photo24.png $out/m.png
measure "24 MP PNG -> BMP"           $mp24 -f bmp $out/photo24.png $out/m.bmp
measure "24 MP JPEG -> PNG, alpha"   $mp24 -a $out/photo24.jpg $out/m.png
measure "24 MP PNG -> BMP, alpha"    $mp24 -a -f bmp $out/photo24.png $out/m.bmp
measure "12 MP RGBA PNG -> PNG, alpha" $mp12 -a $out/rgba12.png $out/m.png
measure "12 MP RGBA PNG -> BMP, alpha" $mp12 -a -f bmp $out/rgba12.png $out/m.bmp
measure "100 MP JPEG -> PNG"         $mp100 $out/photo100.jpg $out/m.png
measure "100 MP JPEG -> BMP, alpha"  $mp100 -a -f bmp $out/photo100.jpg $out/m.bmp
# Fitted to a panel: what is held follows the output, turned or not.
measure "100 MP JPEG -> 320x240 PNG"  $mp100 -s 320x240 $out/photo100.jpg $out/m.png
measure "100 MP JPEG -> 320x240, turned a quarter" $mp100 -s 320x240 --rotate 90 $out/photo100.jpg $out/m.png
