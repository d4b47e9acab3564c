#!/usr/bin/env bash
# The AppStream file validates (offline), names the desktop entry and provides every MIME
# type that the desktop entry lists.
#   metainfo_test.sh METAINFO DESKTOP_FILE
set -uo pipefail
metainfo=$1 desktop=$2
fail=0
grep -q "<launchable type=\"desktop-id\">${desktop##*/}</launchable>" "$metainfo" ||
  { echo "FAIL the launchable is not ${desktop##*/}"; fail=1; }
want=$(grep '^MimeType=' "$desktop" | cut -d= -f2 | tr ';' '\n' | sed '/^$/d' | sort)
have=$(sed -n 's:.*<mediatype>\(.*\)</mediatype>.*:\1:p' "$metainfo" | sort)
if [ "$want" != "$have" ]; then
  echo "FAIL media types differ from the desktop entry (< desktop, > metainfo):"
  diff <(echo "$want") <(echo "$have")
  fail=1
fi
if ! command -v appstreamcli >/dev/null; then
  echo "appstreamcli not installed (Debian package appstream): validation skipped"
  [ $fail = 0 ] && exit 77
  exit $fail
fi
appstreamcli validate --no-net "$metainfo" || fail=1
exit $fail
