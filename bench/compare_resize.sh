#!/usr/bin/env bash
# JPEG -> Lanczos3 50 % -> JPEG q90 on one corpus: quodra-cli against ImageMagick, libvips
# and the libjpeg-turbo floor (decode at half scale, encode, no resampling), two files at a
# time each, in one run. Prints seconds and ratios.
#
# usage: bench/compare_resize.sh [BUILD_DIR] [WORK_DIR]
# COUNT, WIDTH and HEIGHT in the environment change the corpus (default 12 x 6000 x 4000).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-/tmp/quodra-bench}"
cli="$build/quodra-cli"
corpus="$work/corpus"
/usr/bin/python3 "$root/bench/make_corpus.py" "$corpus" "${COUNT:-12}" "${WIDTH:-6000}" "${HEIGHT:-4000}" 92

run() {  # name, command...
  local name=$1
  shift
  rm -rf "$work/out-$name" && mkdir -p "$work/out-$name"
  sync
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$name $(awk "BEGIN { print $end - $start }")"
}

two_at_a_time() {  # command template with IN and OUT, output folder
  local template=$1 out=$2
  ls "$corpus"/*.jpg | xargs -P 2 -I IN sh -c "f=\$(basename IN); $template" 2>/dev/null
}

results=$(
  run quodra sh -c "\"$cli\" -q -j 2 -f jpg --quality 90 --resize 50% -o \"$work/out-quodra\" \"$corpus\"/*.jpg >/dev/null"
  run imagemagick two_at_a_time "convert IN -filter Lanczos -resize 50% -quality 90 $work/out-imagemagick/\$f" x
  run vips two_at_a_time "vips resize IN \"$work/out-vips/\$f[Q=90]\" 0.5 --kernel lanczos3" x
  run floor two_at_a_time "djpeg -scale 1/2 IN | cjpeg -quality 90 > $work/out-floor/\$f" x
)
# A tool that failed would look fast: every run must have written every file.
expected=$(ls "$corpus"/*.jpg | wc -l)
for name in quodra imagemagick vips floor; do
  got=$(ls "$work/out-$name" | wc -l)
  [ "$got" -eq "$expected" ] || { echo "$name wrote $got of $expected files" >&2; exit 1; }
done
echo "$results" | awk '
  { t[$1] = $2; order[n++] = $1 }
  END {
    for (i = 0; i < n; i++) printf "%-12s %7.2f s\n", order[i], t[order[i]]
    printf "imagemagick / quodra: %.2f\n", t["imagemagick"] / t["quodra"]
    printf "vips / quodra:        %.2f\n", t["vips"] / t["quodra"]
    printf "quodra / floor:       %.2f\n", t["quodra"] / t["floor"]
  }'
