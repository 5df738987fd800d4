#!/usr/bin/env bash
# Peak resident memory of norv-render per voxel: a whole stack against one
# of its slices, for a scanner-like 16-bit DICOM series, its 8-bit PNG
# twin and a range-format stack of whole numbers. Installs what the series
# writer (../shared/bench/ct_series.py) needs, builds, writes the stacks
# into a scratch folder (NORV_BENCH_DIR, default /tmp/norv-memory) and
# prints a table.
#
#   bash bench/memory.sh [SLICES]        (default 320 slices of 512 x 512)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORV_BUILD_DIR:-$root/build}"
work="${NORV_BENCH_DIR:-/tmp/norv-memory}"
slices="${1:-320}"

bash "$root/scripts/deps.sh" python3-pydicom python3-numpy python3-pil time
bash "$root/scripts/build.sh" >/dev/null
mkdir -p "$work"
if [ ! -d "$work/ct-$slices" ]; then
    /usr/bin/python3 "$root/../shared/bench/ct_series.py" "$work/ct-$slices" 512 "$slices" 405 0.7 "$work/ct-$slices-png"
fi
if [ ! -d "$work/phantom/range" ]; then
    "$build/norv-phantom" "$work/phantom" --size 256 --formats range
fi

peak() { # KB of the peak resident set of norv-render --set "$1"
    /usr/bin/time -f "%M" "$build/norv-render" --set "$1" --repeat 1 --quiet 2>&1 >/dev/null | tail -1
}
row() { # name folder side slices
    local all one first
    first="$(ls "$2" | head -1)"
    all="$(peak "$2")"
    one="$(peak "$2/$first")"
    awk -v n="$1" -v a="$all" -v o="$one" -v w="$3" -v s="$4" 'BEGIN {
        v = w * w * (s - 1)
        printf "| %s | %d x %d x %d | %d | %d | %.2f |\n", n, w, w, s, a, o, (a - o) * 1024 / v }'
}
echo "| stack | voxels | peak KB | one slice KB | bytes per voxel |"
echo "|---|---|---:|---:|---:|"
row "DICOM, 16-bit" "$work/ct-$slices" 512 "$slices"
row "PNG twin, 8-bit" "$work/ct-$slices-png" 512 "$slices"
row "range format, whole numbers" "$work/phantom/range" 256 256
# The full-depth stacks, where bench/fulldepth.sh has written them (the
# float one drawn: its classes are kept too).
for t in tiff16-320:"16-bit TIFF" tiff16-320-deflate:"16-bit TIFF, Deflate" tiff16-320-png16:"16-bit PNG" \
         tiff16-320-mu:"float TIFF (mu), with classes"; do
    if [ -d "$work/${t%%:*}" ]; then
        row "${t#*:}" "$work/${t%%:*}" 512 320
    fi
done
