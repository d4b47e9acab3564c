#!/usr/bin/env bash
# The source list and preview at scale: 10,000 small JPEG files dropped on the list, a
# 24-megapixel JPEG highlighted, the converted view redrawn after setting changes.
#
# usage: bench/list_speed.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-/tmp/quodra-bench}"
/usr/bin/python3 "$root/bench/make_corpus.py" "$work/corpus" 1 6000 4000 92
small="$work/small-10000"
if [ "$(ls "$small" 2>/dev/null | wc -l)" -ne 10000 ]; then
  mkdir -p "$small"
  /usr/bin/python3 - "$small" <<'PY'
import sys
from PIL import Image
d = sys.argv[1]
for i in range(10000):
    Image.new("RGB", (64 + i % 7, 48 + i % 5), ((i * 7) % 256, (i * 13) % 256, (i * 29) % 256)).save(
        "%s/img%05d.jpg" % (d, i), quality=80)
PY
fi
cmake --build "$build" --target list_speed >/dev/null
"$build/bench/list_speed" "$small" "$(ls "$work"/corpus/*.jpg | head -1)"
