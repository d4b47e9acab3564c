#!/usr/bin/env bash
# Sets up, builds and starts Quodra. `./run.sh cli ARGS` runs quodra-cli with ARGS.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
quodra_install
quodra_build quodra-cli >/dev/null

if [ "${1:-}" = "cli" ]; then
  shift
  exec "$QUODRA_BUILD/quodra-cli" "$@"
fi

# Until the window exists: convert the bundled samples as a demonstration.
mkdir -p "$QUODRA_ROOT/out"
echo "Converting samples/ into out/ ..."
"$QUODRA_BUILD/quodra-cli" -f bmp -o "$QUODRA_ROOT/out" "$QUODRA_ROOT"/samples/*.bmp
