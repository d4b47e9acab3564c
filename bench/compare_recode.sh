#!/usr/bin/env bash
# JPEG decode + encode (quality 90, no processing): quodra-cli against libjpeg-turbo's own
# djpeg | cjpeg on the corpus of make_corpus.py, one file at a time each. Prints seconds and
# the ratio.
#
# usage: bench/compare_recode.sh [BUILD_DIR] [WORK_DIR]
# COUNT, WIDTH and HEIGHT in the environment change the corpus (default 12 x 6000 x 4000).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-/tmp/quodra-bench}"
corpus="$work/corpus"
/usr/bin/python3 "$root/bench/make_corpus.py" "$corpus" "${COUNT:-12}" "${WIDTH:-6000}" "${HEIGHT:-4000}" 92

seconds() {  # command...
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk "BEGIN { print $end - $start }"
}

rm -rf "$work/recode-quodra" "$work/recode-libjpeg" && mkdir -p "$work/recode-quodra" "$work/recode-libjpeg"
quodra=$(seconds "$build/quodra-cli" -q -j 1 -f jpg --quality 90 -o "$work/recode-quodra" "$corpus"/*.jpg)
libjpeg=$(seconds sh -c "for f in \"$corpus\"/*.jpg; do djpeg \"\$f\" | cjpeg -quality 90 > \"$work/recode-libjpeg/\$(basename \"\$f\")\"; done")
expected=$(ls "$corpus"/*.jpg | wc -l)
for d in recode-quodra recode-libjpeg; do
  [ "$(ls "$work/$d" | wc -l)" -eq "$expected" ] || { echo "$d is incomplete" >&2; exit 1; }
done
awk -v q="$quodra" -v l="$libjpeg" 'BEGIN {
  printf "quodra-cli     %7.2f s\ndjpeg|cjpeg    %7.2f s\nquodra / libjpeg: %.2f\n", q, l, q / l }'
