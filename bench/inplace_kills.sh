#!/bin/bash
# SIGKILLs during an in-place rewrite. An existing output with a second hard
# link is rewritten in place (platform/OutputTarget.cpp): the whole new
# content is made in memory first, then written over the old bytes, so a kill
# in that window can leave old and new mixed. Each round puts the old content
# back, starts Korvanel, sends SIGKILL at a random moment within the run's
# measured length and classifies what the file then holds: the old content
# whole, the new content whole, or a mix (with how many leading bytes were
# already new).
#   bench/inplace_kills.sh [kills] [side]
# side x side pixels of raw565le: the default 6040 gives 72,963,200 bytes.
# KORVANEL=path/to/Korvanel measures another build.
set -eu
cd "$(dirname "$0")/.."
kills=${1:-200}
side=${2:-6040}
if [ -z "${KORVANEL:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/korvanel-inplace-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "${KORVANEL:-build/release/Korvanel}" "$work/korvanel"
korvanel=$work/korvanel

# Two 24-bit BMPs of different patterns (quick to decode, so most of a run is
# the conversion and the write, not the reading).
python3 - "$work" "$side" <<'PY'
import struct, sys
work, side = sys.argv[1], int(sys.argv[2])
row_bytes = (side * 3 + 3) & ~3
for name, seed in (("old", 17), ("new", 91)):
    header = b"BM" + struct.pack("<IHHI", 54 + row_bytes * side, 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, side, side, 1, 24, 0, row_bytes * side, 2835, 2835, 0, 0)
    with open(f"{work}/{name}.bmp", "wb") as f:
        f.write(header + info)
        for y in range(side):
            row = bytes(((x * seed + y * 7) ^ (y * seed)) & 0xFF for x in range(64)) * (row_bytes // 64 + 1)
            f.write(row[:row_bytes])
PY
convert_to() { "$korvanel" -f raw565le -d none "$work/$1.bmp" "$2"; }
convert_to old "$work/old.raw"
convert_to new "$work/new.raw"
cmp -s "$work/old.raw" "$work/new.raw" && { echo "old and new outputs are the same" >&2; exit 1; }
bytes=$(stat -c %s "$work/new.raw")

target=$work/target.raw
cp "$work/old.raw" "$target"
ln "$target" "$work/second-link.raw"  # two links: rewritten in place
restore() { cp "$work/old.raw" "$target"; }  # into the same file, links kept

# The run's length: the median of three whole runs.
lengths=()
for _ in 1 2 3; do
  restore
  start=$(date +%s%N)
  convert_to new "$target"
  lengths+=($(($(date +%s%N) - start)))
done
[ "$(stat -c %h "$target")" = 2 ] || { echo "the target lost its second link: not rewritten in place" >&2; exit 1; }
length_ns=$(printf '%s\n' "${lengths[@]}" | sort -n | sed -n 2p)

old=0 new=0 mixed=0 finished=0 prefixes=()
for ((i = 0; i < kills; i++)); do
  restore
  delay=$(awk -v ns="$length_ns" -v r="$RANDOM$RANDOM" 'BEGIN { srand(r); printf "%.4f", rand() * ns / 1e9 }')
  # Korvanel itself in the background, not a function's subshell: the kill
  # must reach the process that writes.
  "$korvanel" -f raw565le -d none "$work/new.bmp" "$target" &
  pid=$!
  sleep "$delay"
  kill -KILL "$pid" 2>/dev/null || true
  if { wait "$pid"; } 2>/dev/null; then finished=$((finished + 1)); fi
  if cmp -s "$target" "$work/old.raw"; then
    old=$((old + 1))
  elif cmp -s "$target" "$work/new.raw"; then
    new=$((new + 1))
  else
    mixed=$((mixed + 1))
    first=$(LC_ALL=C cmp "$target" "$work/new.raw" 2>&1 | awk '/differ/ { sub(",", "", $5); print $5 - 1 }')
    prefixes+=("${first:-?}/$(stat -c %s "$target")")
  fi
done

echo "in-place rewrite of $bytes bytes (${side}x${side} raw565le), run length $(awk -v ns="$length_ns" 'BEGIN { printf "%.2f", ns / 1e9 }') s (median of 3)"
echo "$kills SIGKILLs at random moments: old whole $old, new whole $new, mixed $mixed (runs that finished before the kill: $finished)"
[ "$mixed" -gt 0 ] && echo "mixed, new leading bytes/file size: ${prefixes[*]}"
exit 0
