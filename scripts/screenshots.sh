#!/usr/bin/env bash
# Screenshots of the window under Xvfb, at 100 % and 200 % scale:
#   scripts/screenshots.sh [OUTDIR]      (default: screenshots/)
set -euo pipefail
source "$(dirname "$0")/setup.sh"
quodra_install
quodra_build quodra-screenshots quodra-raw >/dev/null
out="$(realpath -m "${1:-$QUODRA_ROOT/screenshots}")"
mkdir -p "$out"
shoot() {  # SCALE SUFFIX WIDTHxHEIGHT
  QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$1" QT_ACCESSIBILITY=0 \
    xvfb-run -a -s "-screen 0 $3x24 -dpi 96" "$QUODRA_BUILD/quodra-screenshots" "$out" "$2"
  cmake --build "$QUODRA_BUILD" --target quodra-dialog-screenshots >/dev/null && QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$1" QT_ACCESSIBILITY=0 xvfb-run -a -s "-screen 0 $3x24 -dpi 96" "$QUODRA_BUILD/quodra-dialog-screenshots" "$out" "$2"
}
shoot 1 100 1280x900
shoot 2 200 2400x1600
rm -rf "$out"/work-*
echo "Screenshots in $out"
