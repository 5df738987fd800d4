#!/usr/bin/env bash
# The full-depth benchmark: installs what the series writer
# (../shared/bench/ct_series.py) needs, builds, writes a scanner-like 16-bit
# grey TIFF stack of 512 x 512 x 320 into a scratch folder (NORV_BENCH_DIR,
# default /tmp/norv-memory) and runs build/bench/bench_fulldepth on it,
# which writes the stack's Deflate and float twins beside it once. Extra
# arguments go to bench_fulldepth (--size N, --frames N).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORV_BUILD_DIR:-$root/build}"
work="${NORV_BENCH_DIR:-/tmp/norv-memory}"

bash "$root/scripts/deps.sh" python3-pydicom python3-numpy python3-tifffile
bash "$root/scripts/build.sh" >/dev/null
mkdir -p "$work"
if [ ! -d "$work/tiff16-320" ]; then
    /usr/bin/python3 "$root/../shared/bench/ct_series.py" "$work/tiff16-320" 512 320 405 0.7 - --form tiff16
fi
cd "$build"
QT_QPA_PLATFORM=offscreen ./bench/bench_fulldepth "$@" "$work/tiff16-320"
