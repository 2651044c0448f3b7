#!/usr/bin/env bash
# Sets up, builds and runs every test headless.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${VELMORA_BUILD_DIR:-$ROOT/build}"

"$ROOT/scripts/setup.sh"
cmake --build "$BUILD" --parallel "${VELMORA_JOBS:-$(nproc)}"
export QT_QPA_PLATFORM=offscreen
cd "$BUILD"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
