#!/usr/bin/env bash
# Proves the layering by the linked libraries themselves:
#   check_links.sh --with LIB --without FILE...
# Every FILE must not need the Qt Widgets library; LIB must (so a readelf
# that printed nothing could not pass the check).
set -euo pipefail

needs_widgets() {
  readelf -d "$1" | grep -E 'NEEDED.*\[libQt6Widgets\.so' >/dev/null
}

[[ $1 == --with ]] || { echo "usage: $0 --with LIB --without FILE..." >&2; exit 2; }
with=$2
[[ $3 == --without ]] || { echo "usage: $0 --with LIB --without FILE..." >&2; exit 2; }
shift 3

if ! needs_widgets "$with"; then
  echo "FAIL: $with should link Qt Widgets, but readelf lists no such need" >&2
  exit 1
fi
status=0
for file in "$@"; do
  if needs_widgets "$file"; then
    echo "FAIL: $file links Qt Widgets" >&2
    status=1
  else
    echo "ok: $file links no widgets"
  fi
done
exit $status
