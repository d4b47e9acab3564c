#!/usr/bin/env bash
# The options that the programs' --help lists are exactly those their manual pages describe,
# and the pages have the usual sections and format without warnings.
#   man_pages_test.sh QUODRA_CLI QUODRA MAN_DIR
set -uo pipefail
cli=$1 gui=$2 man=$3
fail=0
for pair in "quodra-cli:$cli" "quodra:$gui"; do
  page="$man/${pair%%:*}.1" prog=${pair#*:}
  # The option names at the start of --help's lines ("  -o, --output DIR   ...").
  options=$(env -u DISPLAY "$prog" --help | grep -E '^ *-' | sed -E 's/^ +//; s/  .*//' |
    grep -oE -- '(^|, )--?[a-z0-9][a-z0-9-]*' | sed 's/^, //' | sort -u)
  [ -n "$options" ] || { echo "FAIL no options read from $prog --help"; fail=1; }
  # The options the page describes: those in the heads of its .TP paragraphs (troff's \- as -).
  described=$(sed -n '/^\.TP/{n;p}' "$page" | sed 's/\\-/-/g' | grep -oE -- '(^|[ "])--?[a-z0-9][a-z0-9-]*' |
    tr -d ' "' | sort -u)
  for o in $(comm -23 <(echo "$options") <(echo "$described")); do
    echo "FAIL ${page##*/}: $o is in --help but has no paragraph in the page"
    fail=1
  done
  for o in $(comm -13 <(echo "$options") <(echo "$described")); do
    echo "FAIL ${page##*/}: describes $o, which --help does not list"
    fail=1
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
