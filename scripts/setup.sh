#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Vellumar need.
# Idempotent: does nothing when everything is present.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config clang mold lld
    qt6-base-dev libgl-dev
    zlib1g-dev libdeflate-dev libjpeg62-turbo-dev libtiff-dev libsane-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    ffmpeg
    fonts-dejavu-core fonts-ipafont-gothic
    pngcheck python3-pil gifsicle imagemagick icoutils ghostscript libtiff-tools
    libxcb1-dev libglib2.0-dev openssl
    pngcheck python3-pil gifsicle imagemagick libvips-tools graphicsmagick icoutils ghostscript
    xvfb xauth xdotool openbox x11-utils
    time
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
