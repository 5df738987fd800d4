#!/usr/bin/env bash
# The render benchmark with the peer comparison: installs what the peer
# (VTK's CPU ray caster, driven by ../shared/bench/peer_mip.py) needs,
# builds, and runs build/bench/bench_render --peer. Extra arguments go to
# bench_render (for example --no-reference).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORV_BUILD_DIR:-$root/build}"

bash "$root/scripts/deps.sh" python3-vtk9 python3-numpy python3-pil xvfb
bash "$root/scripts/build.sh"
cd "$build"
QT_QPA_PLATFORM=offscreen ./bench/bench_render --peer "$@"
