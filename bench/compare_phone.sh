#!/usr/bin/env bash
# Phone sources to JPEG (quality 90, no processing), one file at a time each: quodra-cli
# against the libraries' own tools (heif-convert; dwebp | cjpeg), ImageMagick and libvips
# on HEIC and WebP files made from the corpus of make_corpus.py. Prints seconds and ratios.
#
# usage: bench/compare_phone.sh [BUILD_DIR] [WORK_DIR]
# COUNT, WIDTH and HEIGHT in the environment change the corpus (default 6 x 4032 x 3024, the
# size of a 12-megapixel phone photo). vips is optional (Debian package libvips-tools).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-/tmp/quodra-bench-phone}"
corpus="$work/corpus"
/usr/bin/python3 "$root/bench/make_corpus.py" "$corpus" "${COUNT:-6}" "${WIDTH:-4032}" "${HEIGHT:-3024}" 92
for f in "$corpus"/*.jpg; do
  b="${f%.jpg}"
  [ -f "$b.heic" ] || heif-enc -q 80 "$f" -o "$b.heic" >/dev/null
  [ -f "$b.webp" ] || cwebp -quiet -q 80 "$f" -o "$b.webp"
done

seconds() {  # command...
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk "BEGIN { print $end - $start }"
}

# Runs one tool over every file of a kind into a fresh folder and prints its time.
each() {  # name ext command-with-IN-and-OUT
  local name="$1" ext="$2" cmd="$3" out="$work/out-$1-$2"
  rm -rf "$out" && mkdir -p "$out"
  local t
  t=$(seconds sh -c "for IN in \"$corpus\"/*.$ext; do OUT=\"$out/\$(basename \"\${IN%.*}\").jpg\"; $cmd; done")
  [ "$(ls "$out" | wc -l)" -eq "$(ls "$corpus"/*."$ext" | wc -l)" ] || { echo "$name made too few files" >&2; exit 1; }
  echo "$t"
}

report() {  # ext libtool-name libtool-command
  local ext="$1" q lib magick vips=""
  local out="$work/out-quodra-$ext"
  rm -rf "$out" && mkdir -p "$out"
  q=$(seconds "$build/quodra-cli" -q -j 1 -f jpg --quality 90 -o "$out" "$corpus"/*."$ext")
  lib=$(each lib "$ext" "$3")
  magick=$(each magick "$ext" 'convert "$IN" -quality 90 "$OUT"')
  if command -v vips >/dev/null; then vips=$(each vips "$ext" 'vips copy "$IN" "$OUT[Q=90]"'); fi
  awk -v e="$ext" -v n="$2" -v q="$q" -v l="$lib" -v m="$magick" -v v="$vips" 'BEGIN {
    printf "%s: quodra-cli %.2f s, %s %.2f s, ImageMagick %.2f s", e, q, n, l, m
    if (v != "") printf ", libvips %.2f s", v
    printf "\n  ratios: %s/quodra %.2f, ImageMagick/quodra %.2f", n, l / q, m / q
    if (v != "") printf ", libvips/quodra %.2f", v / q
    printf "\n" }'
}

report heic heif-convert 'heif-convert -q 90 "$IN" "$OUT"'
report webp "dwebp|cjpeg" 'dwebp -quiet "$IN" -ppm -o - | cjpeg -quality 90 > "$OUT"'
