#!/usr/bin/env bash
# Scans larger than memory: installs what the series writer
# (../shared/bench/ct_series.py) needs, builds, writes a 1,024 x 1,024 x
# 1,024 16-bit DICOM series (2 GB) into a scratch folder (NORV_BENCH_DIR,
# default /tmp/norv-memory) once, and runs build/bench/bench_reduce on it.
# Extra arguments go to bench_reduce (--runs N).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORV_BUILD_DIR:-$root/build}"
work="${NORV_BENCH_DIR:-/tmp/norv-memory}"

bash "$root/scripts/deps.sh" python3-pydicom python3-numpy
bash "$root/scripts/build.sh" >/dev/null
mkdir -p "$work"
if [ ! -d "$work/ct1024" ]; then
    /usr/bin/python3 "$root/../shared/bench/ct_series.py" "$work/ct1024" 1024 1024 405 0.5 -
fi
cd "$build"
QT_QPA_PLATFORM=offscreen ./bench/bench_reduce "$@" "$work/ct1024"
