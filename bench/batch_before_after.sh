#!/usr/bin/env bash
# The batch jobs of the other benches, run by two builds of quodra-cli one after the other on
# the corpus of make_corpus.py: seconds and peak resident memory of each job, and the
# ratios before / after. For checking that a change makes no job slower or bigger.
#
# usage: bench/batch_before_after.sh BUILD_DIR BEFORE_BUILD_DIR [WORK_DIR]
# COUNT, WIDTH and HEIGHT in the environment change the corpus (default 12 x 6000 x 4000).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
after="$1/quodra-cli"
before="$2/quodra-cli"
work="${3:-/tmp/quodra-bench}"
corpus="$work/corpus"
/usr/bin/python3 "$root/bench/make_corpus.py" "$corpus" "${COUNT:-12}" "${WIDTH:-6000}" "${HEIGHT:-4000}" 92
expected=$(ls "$corpus"/*.jpg | wc -l)

jobs=(
  "resize-50%-jpeg|-j 2 -f jpg --quality 90 --resize 50%"
  "recode-jpeg|-j 1 -f jpg --quality 90"
  "png|-j 2 -f png"
  "tiff-lzw|-j 2 -f tif --compression lzw"
  "grey-bmp|-j 2 -f bmp --color gray"
  "turned-jpeg|-j 2 -f jpg --rotate cw90"
)

measure() {  # cli, options, out: prints "seconds peak-MB"
  rm -rf "$3" && mkdir -p "$3"
  sync
  # shellcheck disable=SC2086  # the options are words
  /usr/bin/time -o "$work/time" -f "%e %M" "$1" -q $2 -o "$3" "$corpus"/*.jpg >/dev/null 2>&1
  [ "$(ls "$3" | wc -l)" -eq "$expected" ] || { echo "$1 $2: wrote too few files" >&2; exit 1; }
  awk '{ printf "%.2f %.0f", $1, $2 / 1024 }' "$work/time"
}

printf "%-18s %9s %8s %9s %8s %7s %7s\n" job after-s MB before-s MB time mem
for job in "${jobs[@]}"; do
  name=${job%%|*}
  options=${job#*|}
  read -r ta ma <<<"$(measure "$after" "$options" "$work/out-after")"
  read -r tb mb <<<"$(measure "$before" "$options" "$work/out-before")"
  # The same bytes from both builds, or the comparison means nothing.
  diff -rq "$work/out-after" "$work/out-before" >/dev/null || echo "$name: the outputs differ" >&2
  awk -v n="$name" -v ta="$ta" -v ma="$ma" -v tb="$tb" -v mb="$mb" \
    'BEGIN { printf "%-18s %9.2f %8d %9.2f %8d %7.2f %7.2f\n", n, ta, ma, tb, mb, tb / ta, mb / ma }'
done
echo "time and mem: before / after (above 1: the new build is faster or smaller)"
