#!/usr/bin/env bash
# Builds every libFuzzer target with clang (AddressSanitizer and UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs each for SECONDS seconds (default 60), one after the other.
#
# usage: scripts/fuzz.sh [SECONDS] [TARGET...]      (TARGET e.g. bmp_fuzz; default: all)
#   FUZZ_JOBS=N scripts/fuzz.sh ...                 runs N targets at once (default 1)
#   FUZZ_BUILD_DIR=DIR scripts/fuzz.sh ...          builds in DIR instead of build-fuzz/
#
# Each target starts from its seed folders (listed by the build in
# build-fuzz/tests/fuzz/<target>.seeds) and its saved regressions, and keeps what it learns
# in build-fuzz/corpus/<target>/ for the next run. Every crash, timeout or out-of-memory
# input is copied to tests/fuzz/regressions/<target>/, named by its hash: once the fault is
# fixed, commit it and the test suite replays it for good. One summary line per target;
# the exit status is 1 when a target found something or failed to run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
jobs="${FUZZ_JOBS:-1}"
case "$seconds" in '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a number, not '$seconds'" >&2; exit 2 ;; esac
case "$jobs" in '' | *[!0-9]* | 0) echo "fuzz.sh: FUZZ_JOBS must be a positive number" >&2; exit 2 ;; esac

build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUODRA_BUILD_FUZZ=ON >/dev/null
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  cmake --build "$build" -j "$(nproc)"
  for t in "$build"/tests/fuzz/*_fuzz; do targets+=("$(basename "$t")"); done
else
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
fi

# Runs one target and prints its summary line.
fuzz_one() {
  local t="$1"
  local corpus="$build/corpus/$t" artifacts="$build/artifacts/$t" log="$build/logs/$t.log"
  local regressions="$root/tests/fuzz/regressions/$t"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  local seeds=()
  if [ -f "$build/tests/fuzz/$t.seeds" ]; then
    while IFS= read -r dir; do [ -n "$dir" ] && [ -d "$dir" ] && seeds+=("$dir"); done <"$build/tests/fuzz/$t.seeds"
  fi
  [ -d "$regressions" ] && seeds+=("$regressions")
  # New inputs go to the first folder, the corpus; the others are only read.
  local status=0
  LSAN_OPTIONS="suppressions=$root/tests/fuzz/lsan_suppressions.txt" \
  "$build/tests/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  local found=0 kinds=""
  for f in "$artifacts"/crash-* "$artifacts"/timeout-* "$artifacts"/oom-* "$artifacts"/leak-*; do
    [ -f "$f" ] || continue
    local kind hash
    kind="$(basename "$f")"
    kind="${kind%%-*}"
    hash="$(sha1sum "$f" | cut -d' ' -f1)"
    mkdir -p "$regressions"
    cp "$f" "$regressions/$kind-$hash"
    rm -f "$f"
    found=$((found + 1))
    kinds="$kinds $kind-$hash"
  done
  local runs
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  if [ "$found" -gt 0 ]; then
    echo "$t: ${runs:-?} runs, $found finding(s) saved to tests/fuzz/regressions/$t/:$kinds (log: $log)"
    return 1
  elif [ "$status" -ne 0 ]; then
    echo "$t: ${runs:-?} runs, stopped with status $status without a saved input (log: $log)"
    return 1
  fi
  echo "$t: ${runs:-?} runs in ${seconds}s, no findings"
}

overall=0
running=0
for t in "${targets[@]}"; do
  if [ ! -x "$build/tests/fuzz/$t" ]; then
    echo "$t: no such fuzz target in $build/tests/fuzz" >&2
    overall=1
    continue
  fi
  if [ "$jobs" -le 1 ]; then
    fuzz_one "$t" || overall=1
    continue
  fi
  if [ "$running" -ge "$jobs" ]; then
    wait -n || overall=1
    running=$((running - 1))
  fi
  fuzz_one "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || overall=1
  running=$((running - 1))
done
exit $overall
