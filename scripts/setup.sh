#!/usr/bin/env bash
# Installs the Debian 12 packages the launcher, its server and its tests need,
# and configures the one build folder. Safe to run again: it does nothing
# that is already done.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${VELMORA_BUILD_DIR:-$ROOT/build}"

PACKAGES=(
  # toolchain
  cmake ninja-build g++ pkg-config
  # fuzzing (bench/fuzz): Clang with its libFuzzer runtime; readelf (binutils)
  # checks which libraries the core links
  clang libclang-rt-14-dev binutils
  # the layout of the code (scripts/format.sh)
  clang-format
  # the Windows sources, compiled for Windows to check them (no Windows build)
  g++-mingw-w64-x86-64-posix
  # Qt 6 and the libraries the launcher builds on
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-httpserver-dev
  qt6-multimedia-dev qt6-image-formats-plugins libqt6sql6-sqlite
  libzip-dev libssl-dev libsdl2-dev libsecret-1-dev liburing-dev
  # the build's development key pair for signing launcher packs
  openssl
  # the look: SVG icons and the two fonts shipped in the resources
  libqt6svg6 fonts-cabin fonts-bebas-neue
  # text in every script and colour emoji, drawn from the system's fonts where
  # the shipped ones lack a character (the script tests check every glyph)
  fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
  # the window's test and the end-to-end test's second run on a headless
  # Wayland compositor
  weston qt6-wayland
  # the server on PostgreSQL (its tests start a private cluster) and behind nginx
  postgresql libqt6sql6-psql nginx
  # tools the tests and benchmarks use
  zip unzip curl hyperfine wrk
  # installing: the Debian packages' dependencies (dpkg-shlibdeps), manual
  # pages from --help, and the checks of the desktop entry and AppStream data
  dpkg-dev help2man desktop-file-utils appstream
  # the window benchmark also runs under a virtual X server
  xvfb
  # the end-to-end test signs in through a real, headless browser
  chromium
  dbus-daemon gnome-keyring
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  SUDO=()
  if [[ $(id -u) -ne 0 ]]; then SUDO=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${SUDO[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# VELMORA_CMAKE_OPTIONS: more configure options (CI: -DVELMORA_WERROR=ON), set
# on a new build folder and on one that exists.
read -r -a OPTIONS <<<"${VELMORA_CMAKE_OPTIONS:-}"
if [[ ! -f "$BUILD/build.ninja" ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${OPTIONS[@]}"
elif ((${#OPTIONS[@]})); then
  cmake -S "$ROOT" -B "$BUILD" "${OPTIONS[@]}" >/dev/null
fi
