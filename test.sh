#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
quodra_install
quodra_build
cd "$QUODRA_BUILD"
ctest --output-on-failure -j "$(nproc)" "$@"
