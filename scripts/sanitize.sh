#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs it.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
quodra_install
build="$QUODRA_ROOT/build-asan"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$QUODRA_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUODRA_SANITIZE=ON -DQUODRA_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)"
cd "$build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS="suppressions=$QUODRA_ROOT/tests/fuzz/lsan_suppressions.txt" \
  ctest --output-on-failure -j "$(nproc)" "$@"
