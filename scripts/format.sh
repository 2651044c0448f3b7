#!/usr/bin/env bash
# Formats, or checks, the C++ lines changed since a commit, as .clang-format
# lays them out. Lines nobody changed are left as they are.
#   bash scripts/format.sh               # format your changes since main (work tree)
#   bash scripts/format.sh BASE          # ... since BASE
#   bash scripts/format.sh --check main  # what CI would refuse in your branch
#   bash scripts/format.sh --check       # CI: every line committed since the last
#                                        # reformatting commit (.git-blame-ignore-revs)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

check=0
if [[ ${1:-} == --check ]]; then
  check=1
  shift
fi
base=${1:-}
if [[ -z $base ]]; then
  if ((check)); then
    base=$(grep -Eo '^[0-9a-f]{40}' .git-blame-ignore-revs | tail -1)
  else
    base=main
  fi
fi

# C++ only: other files clang-format knows (JSON) include fuzz inputs, which
# must stay byte for byte.
EXTENSIONS=c,cc,cpp,cxx,h,hh,hpp,hxx

if ((!check)); then
  git clang-format --quiet --extensions "$EXTENSIONS" "$base" || true
  exit 0
fi

# A shallow clone may lack the base: then the newest commit is checked alone.
if ! git cat-file -e "$base^{commit}" 2>/dev/null; then
  echo "format: ${base:0:12} is not in this clone's history; checking the newest commit only"
  if ! git cat-file -e "HEAD~1^{commit}" 2>/dev/null; then
    echo "format: no parent commit either; nothing to compare with"
    exit 0
  fi
  base=$(git rev-parse HEAD~1)
fi

# The exit status of `git clang-format --diff` between two commits does not
# tell whether it found a difference; its output does.
out=$(git clang-format --diff --extensions "$EXTENSIONS" "$base" HEAD)
if [[ $out != *"diff --git"* ]]; then
  echo "format: the lines changed since ${base:0:12} follow .clang-format"
  exit 0
fi
printf '%s\n' "$out"
echo "format: the lines above do not follow .clang-format; run: bash scripts/format.sh ${base:0:12}" >&2
exit 1
