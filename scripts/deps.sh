#!/usr/bin/env bash
# Installs the Debian packages that building and testing Norv need, and only
# those that are missing. Further package names given as arguments are
# installed the same way (the fuzzing script adds clang).
set -euo pipefail

packages=(
    g++ make cmake
    qt6-base-dev qt6-base-dev-tools
    qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
    qt6-qpa-plugins
    # TIFF, WebP and TGA slices: Qt's readers for them come separately.
    qt6-image-formats-plugins
    # DICOM slices: GDCM decodes the JPEG family, OpenJPEG JPEG 2000.
    libgdcm-dev libopenjp2-7-dev
    # Deflated DICOM files.
    zlib1g-dev
    # TIFF slices at full depth, grey PNG slices.
    libtiff-dev libpng-dev
    # NIfTI volumes: nifticlib reads their headers.
    libnifti2-dev
    # Turntable movies as animated WebP: libwebp's encoder (and its decoder,
    # for the tests that read them back).
    libwebp-dev
    # ... and as animated GIF: giflib.
    libgif-dev
    # Japanese, the default interface language, needs a font with its glyphs
    # (IPA Gothic, about 12 MB installed; Noto CJK would be 90 MB).
    fonts-ipafont-gothic
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
fi
