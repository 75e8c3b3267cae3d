#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need (only the missing ones).
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config git
    juce-modules-source
    libpng-dev libjpeg-dev libflac-dev libvorbis-dev libogg-dev zlib1g-dev libwebp-dev
    libfreetype-dev libfontconfig1-dev libasound2-dev libgl-dev libx11-dev libxext-dev
    libxrandr-dev libxinerama-dev libxcursor-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth libgl1-mesa-dri mesa-utils libxtst6
    libegl-dev libegl-mesa0
    libfftw3-dev
    ffmpeg curl python3 time patch
    # Text in any script: the studio's sans-serif (DejaVu Sans) and the CJK font it falls back to
    # for Chinese, Japanese and Korean (WenQuanYi Micro Hei: 1.6 MB, where Noto CJK is 57 MB).
    fonts-dejavu-core fonts-wqy-microhei
    acl attr
    # The file-safety tests: strace watches the renderer's calls, mount makes small volumes, setpriv
    # (util-linux) runs the renderer as another user.
    strace mount util-linux
    clang libclang-rt-dev lld
)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
