#!/usr/bin/env bash
# Builds every libFuzzer target with clang (AddressSanitizer and UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs each for SECONDS seconds (default 60) on its seed corpus, the
# project's own sample files. Crashes are written to build-fuzz/crashes/.
#
# usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
build="$root/build-fuzz"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUODRA_BUILD_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc)"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$build"/tests/fuzz/*_fuzz; do targets+=("$(basename "$t")"); done
fi
mkdir -p "$build/crashes" "$build/corpus"
status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  echo "== $t (${seconds}s)"
  "$build/tests/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=20 \
    -artifact_prefix="$build/crashes/$t-" "$corpus" "$root/tests/fixtures" "$root/samples" \
    >"$build/$t.log" 2>&1 || { status=1; echo "   failed: see $build/$t.log"; }
  tail -1 "$build/$t.log"
done
exit $status
