#!/usr/bin/env bash
# The CT series benchmark: installs what the series writer
# (../shared/bench/ct_series.py) and the peer (VTK's CPU ray caster,
# ../shared/bench/peer_mip.py) need, builds, writes scanner-like 16-bit CT
# series of 512 x 512 x 320 and 512 x 512 x 512 with their 8-bit PNG twins
# into a scratch folder (NORV_BENCH_DIR, default /tmp/norv-memory), and runs
# build/bench/bench_series --peer on them, then build/bench/bench_window on
# the 512-cubed series. Extra arguments go to bench_series (--frames N).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORV_BUILD_DIR:-$root/build}"
work="${NORV_BENCH_DIR:-/tmp/norv-memory}"

bash "$root/scripts/deps.sh" python3-pydicom python3-numpy python3-pil python3-vtk9 xvfb
bash "$root/scripts/build.sh" >/dev/null
mkdir -p "$work"
for slices in 320 512; do
    if [ ! -d "$work/ct-$slices" ]; then
        /usr/bin/python3 "$root/../shared/bench/ct_series.py" "$work/ct-$slices" 512 "$slices" 405 0.7 "$work/ct-$slices-png"
    fi
done
cd "$build"
QT_QPA_PLATFORM=offscreen ./bench/bench_series --peer "$@" \
    "$work/ct-320" "$work/ct-320-png" "$work/ct-512" "$work/ct-512-png"
QT_QPA_PLATFORM=offscreen ./bench/bench_window "$work/ct-512"
