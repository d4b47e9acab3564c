#!/usr/bin/env bash
# Big pictures: time and peak memory of quodra-cli against libvips, in one run on the same
# files, one file at a time.
#   - a 20000 x 15000 JPEG reduced to 10 %, JPEG quality 90 (vips resize, Lanczos 3)
#   - a 40000 x 25000 JPEG (1 gigapixel) reduced to 4000 x 2500, PNG
# With a second build folder (an older build) its quodra-cli runs the same jobs, for
# before/after figures. Prints seconds, peak resident memory and the ratios.
#
# usage: bench/big_pictures.sh [BUILD_DIR] [BEFORE_BUILD_DIR] [WORK_DIR]
# Needs libvips-tools (installed here when missing) and python3-pil.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
before="${2:-}"
work="${3:-/tmp/quodra-big}"
mkdir -p "$work"

if ! command -v vips >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y --no-install-recommends libvips-tools >/dev/null
  else sudo apt-get install -y --no-install-recommends libvips-tools >/dev/null; fi
fi

# A photo-like picture of the corpus enlarged to the big sizes, with the grain of a scan so
# that the JPEG data is as dense as a real one's.
big() {  # name width height
  local out="$work/$1.jpg"
  [ -f "$out" ] && return
  /usr/bin/python3 "$root/bench/make_corpus.py" "$work/seed" 1 4000 2500 92
  /usr/bin/python3 - "$work/seed/photo00.jpg" "$out" "$2" "$3" <<'PY'
import sys
from PIL import Image, ImageChops
Image.MAX_IMAGE_PIXELS = None
seed, out, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
base = Image.open(seed).resize((w, h), Image.BILINEAR)
grain = Image.effect_noise((w, h), 10)
base = ImageChops.add(base, Image.merge("RGB", (grain, grain, grain)), scale=1.0, offset=-128)
base.save(out, quality=92)
PY
}
big scan 20000 15000
big aerial 40000 25000

measure() {  # name, command...: prints "name seconds peak-MB"
  local name=$1
  shift
  rm -rf "$work/out-$name" && mkdir -p "$work/out-$name"
  sync
  local stats
  /usr/bin/time -o "$work/time-$name" -f "%e %M" "$@" >/dev/null 2>&1
  stats=$(tail -1 "$work/time-$name")
  [ -n "$(ls "$work/out-$name")" ] || { echo "$name wrote nothing" >&2; exit 1; }
  echo "$name $(echo "$stats" | awk '{ printf "%.2f %.0f", $1, $2 / 1024 }')"
}

cli_jobs() {  # cli, suffix
  local cli=$1 s=$2
  measure "scan-quodra$s" "$cli" -q -f jpg --quality 90 --resize 10% -o "$work/out-scan-quodra$s" "$work/scan.jpg"
  measure "aerial-quodra$s" "$cli" -q -f png --resize 4000x2500 -o "$work/out-aerial-quodra$s" "$work/aerial.jpg"
}

results=$(
  cli_jobs "$build/quodra-cli" ""
  [ -n "$before" ] && cli_jobs "$before/quodra-cli" "-before"
  measure scan-vips vips resize "$work/scan.jpg" "$work/out-scan-vips/scan.jpg[Q=90]" 0.1 --kernel lanczos3
  measure aerial-vips vips resize "$work/aerial.jpg" "$work/out-aerial-vips/aerial.png" 0.1 --kernel lanczos3
)
echo "$results" | awk '
  { t[$1] = $2; m[$1] = $3; order[n++] = $1 }
  END {
    for (i = 0; i < n; i++) printf "%-22s %7.2f s %7d MB\n", order[i], t[order[i]], m[order[i]]
    printf "scan:   vips / quodra time %.2f, memory %.2f\n", t["scan-vips"] / t["scan-quodra"], m["scan-vips"] / m["scan-quodra"]
    printf "aerial: vips / quodra time %.2f, memory %.2f\n", t["aerial-vips"] / t["aerial-quodra"], m["aerial-vips"] / m["aerial-quodra"]
    if ("scan-quodra-before" in t) {
      printf "scan:   before / after time %.2f, memory %.2f\n", t["scan-quodra-before"] / t["scan-quodra"], m["scan-quodra-before"] / m["scan-quodra"]
      printf "aerial: before / after time %.2f, memory %.2f\n", t["aerial-quodra-before"] / t["aerial-quodra"], m["aerial-quodra-before"] / m["aerial-quodra"]
    }
  }'
