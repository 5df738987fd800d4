#!/usr/bin/env bash
# Installs what is missing and builds Norv, its tests and benchmarks into
# build/ (or the folder given as NORV_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORV_BUILD_DIR:-$root/build}"

bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${NORV_CMAKE_ARGS:-}
cmake --build "$build" -j "$(nproc)"
