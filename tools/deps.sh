#!/usr/bin/env bash
# Installs the Debian packages Brellin builds and tests with (uses sudo when not root), and any
# further packages named on the command line. Skips apt entirely when everything is already there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkgconf ccache patch
    juce-modules-source
    libfreetype-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libasound2-dev libpng-dev libjpeg-dev zlib1g-dev libflac-dev libvorbis-dev libogg-dev
    googletest libgtest-dev libbenchmark-dev valgrind
    xvfb x11-utils xauth fonts-dejavu-core
    xdotool imagemagick openbox
    zam-plugins
    avldrums.lv2 mda-lv2 lsp-plugins-lv2 dragonfly-reverb-lv2 x42-plugins libgl1-mesa-dri
    lilv-utils
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "build dependencies: all installed"
    exit 0
fi

echo "build dependencies: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
