#!/usr/bin/env bash
# Renders the README's pictures of what a player sees: a few states of the
# real launcher window, drawn by velmora-shots at 1280 x 720 against the
# reference server with its demo, into docs/screenshots/<state>.png.
#   bash scripts/screenshots.sh            # the README's states
#   bash scripts/screenshots.sh STATE...   # others (velmora-shots --list)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${VELMORA_BUILD_DIR:-$ROOT/build}"
OUT="$ROOT/docs/screenshots"
STATES=("$@")
if ((${#STATES[@]} == 0)); then
  STATES=(signed-out signed-in friends-panel settings-page gamepad-mode launcher-update)
fi

"$ROOT/scripts/setup.sh"
cmake --build "$BUILD" --parallel "$(nproc)"

RENDERED="$(mktemp -d)"
trap 'rm -rf "$RENDERED"' EXIT
only="$(IFS=,; echo "${STATES[*]}")"
QT_QPA_PLATFORM=offscreen "$BUILD/bin/velmora-shots" "$RENDERED" --only="$only" >/dev/null
mkdir -p "$OUT"
for state in "${STATES[@]}"; do
  if [[ ! -f "$RENDERED/$state.png" ]]; then
    echo "velmora-shots drew no $state.png" >&2
    exit 1
  fi
  cp "$RENDERED/$state.png" "$OUT/$state.png"
  echo "$OUT/$state.png"
done
