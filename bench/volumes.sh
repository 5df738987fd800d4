#!/usr/bin/env bash
# The volume-file benchmark: installs what the series writer
# (../shared/bench/ct_series.py) and the peer (VTK's readers,
# bench/volume_peer.py) need, builds, writes a 512 x 512 x 160 signed
# 16-bit scan as NRRD raw, NRRD gzip and NIfTI gzip (and MetaImage and a
# multi-page TIFF) into a scratch folder (NORV_BENCH_DIR, default
# /tmp/norv-memory) once, and runs build/bench/bench_volumes on them.
# Extra arguments go to bench_volumes (--runs N, --no-peer).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORV_BUILD_DIR:-$root/build}"
work="${NORV_BENCH_DIR:-/tmp/norv-memory}"

bash "$root/scripts/deps.sh" python3-pydicom python3-numpy python3-tifffile python3-nibabel python3-vtk9
bash "$root/scripts/build.sh" >/dev/null
mkdir -p "$work"
for form in nrrd nrrd-gz nii-gz mha tiff-stack; do
    if [ ! -d "$work/vol-$form" ]; then
        /usr/bin/python3 "$root/../shared/bench/ct_series.py" "$work/vol-$form" 512 160 405 0.7 - --form "$form"
    fi
done
cd "$build"
QT_QPA_PLATFORM=offscreen ./bench/bench_volumes "$@" "$work/vol-nrrd/vol.nrrd" "$work/vol-nrrd-gz/vol.nrrd" \
    "$work/vol-nii-gz/vol.nii.gz" "$work/vol-mha/vol.mha" "$work/vol-tiff-stack/stack.tif"
