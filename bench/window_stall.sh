#!/usr/bin/env bash
# The window's responsiveness during a run: 12 generated 24-megapixel JPEGs to PNG, the
# longest stall of the window's event loop. Goal: under 50 ms.
#
# usage: bench/window_stall.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-/tmp/quodra-bench}"
/usr/bin/python3 "$root/bench/make_corpus.py" "$work/corpus" "${COUNT:-12}" "${WIDTH:-6000}" "${HEIGHT:-4000}" 92
cmake --build "$build" --target window_stall >/dev/null
"$build/bench/window_stall" "$work/corpus" "$work/out-window"
