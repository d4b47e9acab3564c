#!/usr/bin/env bash
# Screenshots of the windows under Xvfb, in English and Chinese, at 100 % and 200 % scale:
#   scripts/screenshots.sh [OUTDIR]      (default: screenshots/)
set -euo pipefail
source "$(dirname "$0")/setup.sh"
quodra_install
quodra_build quodra-screenshots quodra-dialog-screenshots quodra_wm_editor_screenshot quodra-raw quodra_data >/dev/null
out="$(realpath -m "${1:-$QUODRA_ROOT/screenshots}")"
mkdir -p "$out"
on_screen() {  # SCALE WIDTHxHEIGHT PROGRAM ARGS...
  local scale=$1 size=$2
  shift 2
  QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" QT_ACCESSIBILITY=0 \
    xvfb-run -a -s "-screen 0 ${size}x24 -dpi 96" "$@"
}
for lang in English Chinese; do
  for scale in 1 2; do
    suffix="$(echo "$lang" | tr A-Z a-z)-$((scale * 100))"
    size=$([ "$scale" = 1 ] && echo 1280x900 || echo 2400x1600)
    # A text watermark workspace with two styled objects, one turned, for the editor's picture.
    mkdir -p "$out/work-$suffix/config"
    QT_QPA_PLATFORM=offscreen "$QUODRA_BUILD/ui/watermark_editor/quodra_wm_editor_screenshot" \
      "$out/work-$suffix/sample.png" --workspace "$out/work-$suffix/config" >/dev/null
    on_screen "$scale" "$size" "$QUODRA_BUILD/quodra-screenshots" "$out" "$suffix" "$lang"
  done
done
for scale in 1 2; do
  size=$([ "$scale" = 1 ] && echo 1280x900 || echo 2400x1600)
  on_screen "$scale" "$size" "$QUODRA_BUILD/quodra-dialog-screenshots" "$out" "$((scale * 100))"
done
rm -rf "$out"/work-*
echo "Screenshots in $out"
