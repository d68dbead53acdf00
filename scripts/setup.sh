#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs (only those missing), then configures
# and builds the given preset (default: dev). Usage: scripts/setup.sh [preset]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="${1:-dev}"

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libqt6test6 libgl-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev libtiff-dev libcharls-dev zlib1g-dev libdeflate-dev
  nlohmann-json3-dev libfmt-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
  libimage-exiftool-perl xvfb xauth fonts-noto-cjk ccache python3-html5lib qt6-translations-l10n linux-perf
  pybind11-dev python3-dev python3-numpy python3-pytest
  gdal-bin  # tests only: gdalinfo reads the temperature TIFFs back
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cd "$here"
# Rebuilds of the same sources (another preset, another clone of the repository) come from the
# compiler cache; paths are taken relative to the repository so that clones share entries.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
