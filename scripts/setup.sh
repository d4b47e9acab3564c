#!/usr/bin/env bash
# Installs what is missing, configures and builds. Sourced by run.sh and test.sh.
set -euo pipefail

QUODRA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QUODRA_BUILD="${QUODRA_BUILD:-$QUODRA_ROOT/build}"

# Debian 12 packages: the tool chain, test and benchmark libraries, and the independent
# decoders the tests compare our files with.
QUODRA_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libtiff-dev libtiff-tools
  libopenjp2-7-dev libopenjp2-tools
  libheif-dev libheif-examples libwebp-dev webp libraw-dev libraw-bin libavif-bin
  python3 python3-pil imagemagick libimage-exiftool-perl libjpeg-turbo-progs
  giflib-tools poppler-utils ghostscript qpdf parallel
  # The window: Qt 6 Widgets with SVG icons, a CJK font for the designed Chinese texts,
  # Xvfb for screenshots, the desktop entry check and the accessibility bridge.
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-qpa-plugins qt6-image-formats-plugins libgl-dev
  fonts-noto-cjk xvfb xauth desktop-file-utils dbus-daemon at-spi2-core python3-pyatspi
  # The package's companions: completion and AppStream metadata are checked by the tests.
  bash-completion appstream
)

quodra_missing_packages() {
  local missing=() p
  for p in "${QUODRA_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]:-}"
}

quodra_install() {
  local missing
  missing="$(quodra_missing_packages)"
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Run this once, then start again:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends $missing" >&2
    exit 1
  fi
  echo "Installing: $missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

quodra_build() {
  if [ ! -f "$QUODRA_BUILD/build.ninja" ]; then
    cmake -S "$QUODRA_ROOT" -B "$QUODRA_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$QUODRA_BUILD" -j "$(nproc)" -- "$@"
}
