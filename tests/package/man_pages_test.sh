#!/usr/bin/env bash
# Every option that the programs' --help lists is described in their manual page, and the
# pages format without warnings.
#   man_pages_test.sh QUODRA_CLI QUODRA MAN_DIR
set -uo pipefail
cli=$1 gui=$2 man=$3
fail=0
for pair in "quodra-cli:$cli" "quodra:$gui"; do
  page="$man/${pair%%:*}.1" prog=${pair#*:}
  # The page's text with troff's \- as plain hyphens.
  text=$(sed 's/\\-/-/g' "$page")
  # The option names at the start of --help's lines ("  -o, --output DIR   ...").
  options=$(env -u DISPLAY "$prog" --help | grep -E '^ *-' | sed -E 's/^ +//; s/  .*//' |
    grep -oE -- '(^|, )--?[a-z0-9][a-z0-9-]*' | sed 's/^, //' | sort -u)
  [ -n "$options" ] || { echo "FAIL no options read from $prog --help"; fail=1; }
  for o in $options; do
    if ! grep -qE -- "(^|[^a-z0-9-])$o([^a-z0-9-]|\$)" <<<"$text"; then
      echo "FAIL ${page##*/}: $o is in --help but not in the page"
      fail=1
    fi
  done
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES; do
    grep -q "^\.SH \"\?$section\"\?\$" "$page" || { echo "FAIL ${page##*/}: no section $section"; fail=1; }
  done
  if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "FAIL ${page##*/} formats with warnings:"; echo "$warnings"; fail=1; }
  fi
  echo "checked ${page##*/}: $(wc -w <<<"$options") options"
done
exit $fail
