#!/usr/bin/env bash
# Sets up, builds and starts the launcher. Arguments are passed to the
# launcher as its user options (after "--").
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${VELMORA_BUILD_DIR:-$ROOT/build}"

"$ROOT/scripts/setup.sh"
cmake --build "$BUILD" --parallel "$(nproc)"
exec "$BUILD/bin/velmora-launcher" -- "$@"
