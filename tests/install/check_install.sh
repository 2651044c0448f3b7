#!/usr/bin/env bash
# check_install.sh <build folder> <source folder>
#
# Installs the build into a temporary prefix and checks what a desktop and an
# operator find there: the files, the desktop entry and AppStream data their
# validators accept, search paths relative to the files, and that the
# installed launcher and server start from the prefix with the build folder
# out of reach.
set -uo pipefail
BUILD="$(realpath "$1")"
SOURCE="$(realpath "$2")"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
# shellcheck source=install_lib.sh
source "$SOURCE/tests/install/install_lib.sh"

PREFIX="$WORK/prefix"
if ! cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log" 2>&1; then
  cat "$WORK/install.log" >&2
  fail "cmake --install failed"
  finish
fi

EXPECTED=(
  bin/velmora-launcher
  lib/velmora/libvelmora_launcher.so
  lib/velmora/libvelmora_runtime.so
  lib/velmora/libvelmora_runtime_window.so
  lib/velmora/libvelmora_sounds.so
  bin/velmora-server
  lib/velmora-server/libvelmora_runtime.so
  lib/systemd/system/velmora-server.service
  share/applications/velmora-launcher.desktop
  share/metainfo/io.velmora.Launcher.metainfo.xml
  lib/velmora-server/demo/catalog/catalog.json
)
for size in 16 22 24 32 48 64 128 256 512; do
  EXPECTED+=("share/icons/hicolor/${size}x${size}/apps/velmora-launcher.png")
done
missing=0
for path in "${EXPECTED[@]}"; do
  [[ -f "$PREFIX/$path" ]] || { fail "not installed: $path"; missing=1; }
done
((missing)) || pass "every file is in place"

# Each icon is a PNG of the size its folder names.
for icon in "$PREFIX"/share/icons/hicolor/*/apps/velmora-launcher.png; do
  size="$(basename "$(dirname "$(dirname "$icon")")")"
  header="$(od -An -tu1 -j16 -N8 "$icon" | tr -s ' ')"
  read -r _ _ w1 w0 _ _ h1 h0 <<<"$header"
  actual="$((w1 * 256 + w0))x$((h1 * 256 + h0))"
  [[ "$actual" == "$size" ]] || fail "the $size icon is $actual"
done

DESKTOP="$PREFIX/share/applications/velmora-launcher.desktop"
if desktop-file-validate "$DESKTOP"; then
  pass "desktop-file-validate accepts the desktop entry"
else
  fail "desktop-file-validate refuses the desktop entry"
fi
for line in "Exec=$PREFIX/bin/velmora-launcher" "Icon=velmora-launcher" "Categories=Game;" "Type=Application"; do
  grep -qxF "$line" "$DESKTOP" || fail "the desktop entry lacks $line"
done

if appstreamcli validate --no-net "$PREFIX/share/metainfo/io.velmora.Launcher.metainfo.xml" >"$WORK/appstream.log" 2>&1; then
  pass "appstreamcli validates the AppStream data"
else
  cat "$WORK/appstream.log" >&2
  fail "appstreamcli refuses the AppStream data"
fi
grep -qF "<launchable type=\"desktop-id\">velmora-launcher.desktop</launchable>" \
  "$PREFIX/share/metainfo/io.velmora.Launcher.metainfo.xml" || fail "the AppStream data names no desktop entry"

grep -qxF "ExecStart=$PREFIX/bin/velmora-server --listen \${VELMORA_LISTEN} --metrics-listen \${VELMORA_METRICS} --data /var/lib/velmora-server --catalog \${VELMORA_CATALOG} \$VELMORA_OPTIONS" \
  "$PREFIX/lib/systemd/system/velmora-server.service" || fail "the unit does not start the installed server"

check_search_paths "$PREFIX" "prefix"
check_no_test_hook "$PREFIX" "prefix"

# A prefix moves as a whole: the launcher starts from the copy.
MOVED="$WORK/moved"
mv "$PREFIX" "$MOVED"
check_launcher_starts "$MOVED" "moved prefix"
check_server_answers "$MOVED" "moved prefix"

# A launcher whose module is gone says so and fails: the start above proves
# it found its module.
mv "$MOVED/lib/velmora/libvelmora_launcher.so" "$WORK/module.so"
if VELMORA_USER_DATA="$WORK/nomodule" QT_QPA_PLATFORM=offscreen \
  without_build "$MOVED/bin/velmora-launcher" --quit-after=5 >"$WORK/nomodule.out" 2>&1; then
  fail "the launcher started without its module"
elif grep -q "could not be loaded" "$WORK/nomodule.out"; then
  pass "without its module the launcher says so and fails"
else
  fail "without its module the launcher said: $(cat "$WORK/nomodule.out")"
fi

finish
