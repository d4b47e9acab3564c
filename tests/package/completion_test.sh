#!/usr/bin/env bash
# Completing quodra-cli command lines: options, the value words of quodra-cli --help,
# folders for -o and files for sources.
#   completion_test.sh QUODRA_CLI COMPLETION_FILE
set -uo pipefail
cli=$1 completion=$2
loader=/usr/share/bash-completion/bash_completion
if [ ! -f "$loader" ]; then
  echo "bash-completion is not installed (Debian package bash-completion): skipped"
  exit 77
fi
# shellcheck disable=SC1090
source "$loader"
# shellcheck disable=SC1090
source "$completion"

# What quodra-cli --help lists, on one line: "a|b|\n   c" becomes "a|b|c".
help=$("$cli" --help | tr '\n' ' ' | sed -E 's/ +/ /g; s/\| /|/g')
words() { grep -oE -- "$1" <<<"$help" | head -1 | sed -E "s/^$2//" | tr '|' '\n' | sort; }

# The sorted completions of a line typed up to its end (a trailing space starts a new word).
complete_line() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  # Words split at spaces, except escaped ones ("US\ Letter" stays one word).
  local line=${1//\\ /$'\001'} i
  read -ra COMP_WORDS <<<"$line"
  for i in "${!COMP_WORDS[@]}"; do COMP_WORDS[i]=${COMP_WORDS[i]//$'\001'/\\ }; done
  [[ $1 == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _quodra_cli quodra-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}

fail=0
expect() {  # LINE EXPECTED (newline-separated, sorted)
  local got
  got=$(complete_line "$1")
  if [ "$got" = "$2" ]; then
    echo "ok   '$1'"
  else
    echo "FAIL '$1'"
    diff <(echo "$2") <(echo "$got") | sed 's/^/     /'
    fail=1
  fi
}

formats=$(words 'original(\|[a-z0-9]+)+' '')
[ "$(wc -l <<<"$formats")" -ge 15 ] || { echo "FAIL cannot read the formats from --help"; exit 1; }
all_options=$("$cli" --help | grep -E '^ *-' | sed -E 's/^ +//; s/  .*//' |
  grep -oE -- '(^|, )--?[a-z0-9][a-z0-9-]*' | sed 's/^, //' | sort)

expect 'quodra-cli --rot' '--rotate'
expect 'quodra-cli -' "$all_options"
expect 'quodra-cli --wm-' "$(grep -- '^--wm-' <<<"$all_options")"
expect 'quodra-cli -f ' "$formats"
expect 'quodra-cli --format=' "$formats"
expect 'quodra-cli -f j' "$(grep '^j' <<<"$formats")"
expect 'quodra-cli --rotate ' "$(words 'ccw90(\|[a-z0-9]+)+' '')"
expect 'quodra-cli --color ' "$(words 'bw(\|[a-z0-9]+)+' '')"
expect 'quodra-cli --size-mode ' "$(words 'stretch(\|[a-z]+)+' '')"
expect 'quodra-cli -f tif --compression ' "$(words 'TIFF none(\|[a-z0-9-]+)+' 'TIFF ')"
expect 'quodra-cli --format=pdf --compression ' "$(words 'PDF none(\|[a-z0-9-]+)+' 'PDF ')"
expect 'quodra-cli -f ps --compression ' "$(words 'PS [a-z0-9]+(\|[a-z0-9-]+)+' 'PS ')"
expect 'quodra-cli -f png --compression ' "$(seq 0 9)"
expect 'quodra-cli -f jp2 --compression ' ''
expect 'quodra-cli --paper A' "$(printf 'A%s\n' 0 1 2 3 4 5 6)"
expect 'quodra-cli --paper US\ Le' "$(printf '%s\n' 'US\ Ledger' 'US\ Legal' 'US\ Letter' | sort)"
expect 'quodra-cli --quality ' ''

# Folders for -o, files and folders for sources, only files after --.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/out" && touch "$tmp/photo.jpg" "$tmp/scan.tif"
cd "$tmp" || exit 1
expect 'quodra-cli -o ' 'out'
expect 'quodra-cli --output=o' 'out'
expect 'quodra-cli -f png ' "$(printf '%s\n' out photo.jpg scan.tif)"
expect 'quodra-cli -- -' ''
expect 'quodra-cli --watermark p' 'photo.jpg'
expect 'quodra-cli --files-from list -r --base ' 'out'
exit $fail
