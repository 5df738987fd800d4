#!/usr/bin/env bash
# The projections benchmark: writes the scanner-like 16-bit CT series of
# 512 x 512 x 512 and its 8-bit PNG twin (../shared/bench/ct_series.py)
# into a scratch folder (NORV_BENCH_DIR, default /tmp/norv-memory) where
# they are not there yet, builds, and runs build/bench/bench_projections on
# them: the minimum, the mean and a colour map beside the maximum, in one
# run. Extra arguments go to bench_projections (--frames N, --size N).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORV_BUILD_DIR:-$root/build}"
work="${NORV_BENCH_DIR:-/tmp/norv-memory}"

bash "$root/scripts/deps.sh" python3-pydicom python3-numpy python3-pil
bash "$root/scripts/build.sh" >/dev/null
mkdir -p "$work"
if [ ! -d "$work/ct-512" ]; then
    /usr/bin/python3 "$root/../shared/bench/ct_series.py" "$work/ct-512" 512 512 405 0.7 "$work/ct-512-png"
fi
cd "$build"
QT_QPA_PLATFORM=offscreen ./bench/bench_projections "$@" "$work/ct-512" "$work/ct-512-png"
