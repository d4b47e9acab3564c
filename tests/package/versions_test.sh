#!/usr/bin/env bash
# The version is set once, in CMakeLists.txt; every place that shows it must agree.
#   versions_test.sh VERSION SOURCE_DIR QUODRA_CLI QUODRA MAN_DIR METAINFO
set -uo pipefail
version=$1 src=$2 cli=$3 gui=$4 man=$5 metainfo=$6
fail=0
check() {  # WHAT FOUND
  if [ "$2" = "$version" ]; then echo "ok   $1: $2"; else echo "FAIL $1: '$2', CMake says '$version'"; fail=1; fi
}
check "quodra-cli --version" "$("$cli" --version | awk '{print $NF}')"
check "quodra --version" "$(env -u DISPLAY -u WAYLAND_DISPLAY "$gui" --version | awk '{print $NF}')"
for page in quodra quodra-cli quodra-raw; do
  check "$page(1)" "$(sed -n 's/^\.TH .*"Quodra \([^"]*\)".*/\1/p' "$man/$page.1")"
done
check "metainfo release" "$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo")"
# The package is native: its Debian version is the project's version.
check "debian/changelog" "$(sed -n '1s/^quodra (\([^)]*\)).*/\1/p' "$src/debian/changelog")"
exit $fail
