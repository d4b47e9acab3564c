#!/usr/bin/env bash
# Sets up, builds and starts Quodra. `./run.sh cli ARGS` runs quodra-cli with ARGS;
# other arguments (pictures) go to the window's list.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
quodra_install

if [ "${1:-}" = "cli" ]; then
  shift
  quodra_build quodra-cli quodra-raw >/dev/null
  exec "$QUODRA_BUILD/quodra-cli" "$@"
fi

quodra_build quodra quodra-raw quodra_data >/dev/null
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display to show the window on; convert from the terminal instead: ./run.sh cli --help" >&2
  exit 1
fi
exec "$QUODRA_BUILD/quodra" "$@"
