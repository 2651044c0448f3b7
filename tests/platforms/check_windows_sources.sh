#!/usr/bin/env bash
# check_windows_sources.sh <compiler> <source folder> <build folder> <Qt include folders…>
#
# No Windows build is made here, but the code that only a Windows build
# compiles (*_windows.cpp) must not rot: each such file is compiled for
# Windows, syntax and types only, with the MinGW compiler against the Qt
# headers at hand and the project's own warnings as errors. Those headers are
# configured for this system, so this proves the files parse and use the Qt
# and Windows interfaces rightly, not that they link.
set -euo pipefail
COMPILER="$1"
SOURCE="$2"
BUILD="$3"
shift 3
INCLUDES=()
for folder in "$@"; do
  INCLUDES+=(-isystem "$folder")
done

mapfile -t FILES < <(cd "$SOURCE" && find src -name '*_windows.cpp' | sort)
if ((${#FILES[@]} == 0)); then
  echo "FAIL: no *_windows.cpp file found under $SOURCE/src" >&2
  exit 1
fi
status=0
for file in "${FILES[@]}"; do
  folder="$(dirname "$file")"
  if "$COMPILER" -fsyntax-only -std=c++20 -Wall -Wextra -Wpedantic -Wno-unused-parameter -Werror \
    -DUNICODE -D_UNICODE -DQT_NO_CAST_FROM_ASCII -DQT_NO_CONTEXTLESS_CONNECT \
    -DQT_NO_NARROWING_CONVERSIONS_IN_CONNECT \
    -I"$SOURCE/src" -I"$SOURCE/$folder" -I"$BUILD/$folder" "${INCLUDES[@]}" "$SOURCE/$file"; then
    echo "ok: $file compiles for Windows"
  else
    echo "FAIL: $file does not compile for Windows" >&2
    status=1
  fi
done
exit $status
