#!/usr/bin/env bash
# check_packages.sh <build folder> <source folder>
#
# Makes the Debian packages of the build with cpack and checks them the way
# dpkg and systemd will see them: names, files and their places, the
# dependencies, the maintainer scripts, the server's unit and its hardening;
# then starts the launcher and the server unpacked from the packages.
set -uo pipefail
BUILD="$(realpath "$1")"
SOURCE="$(realpath "$2")"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
# shellcheck source=install_lib.sh
source "$SOURCE/tests/install/install_lib.sh"
# shellcheck source=maintainer_scripts.sh
source "$SOURCE/tests/install/maintainer_scripts.sh"

if ! (cd "$BUILD" && cpack -G DEB -B "$WORK/packages" >"$WORK/cpack.log" 2>&1); then
  cat "$WORK/cpack.log" >&2
  fail "cpack failed"
  finish
fi
VERSION="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$BUILD/CPackConfig.cmake")"
ARCH="$(dpkg --print-architecture)"

# package | files it must hold | words its Depends must hold
PACKAGES=(
  "velmora-launcher|./usr/bin/velmora-launcher ./usr/lib/velmora/libvelmora_launcher.so ./usr/lib/velmora/libvelmora_runtime.so ./usr/lib/velmora/libvelmora_runtime_window.so ./usr/lib/velmora/libvelmora_sounds.so ./usr/share/applications/velmora-launcher.desktop ./usr/share/metainfo/io.velmora.Launcher.metainfo.xml ./usr/share/icons/hicolor/16x16/apps/velmora-launcher.png ./usr/share/icons/hicolor/512x512/apps/velmora-launcher.png ./usr/share/doc/velmora-launcher/copyright ./usr/share/doc/velmora-launcher/changelog.gz ./usr/share/man/man1/velmora-launcher.1.gz|libqt6widgets6 libqt6network6 libqt6websockets6 libqt6multimedia6 libzip4 libssl3 libsdl2-2.0-0 libsecret-1-0 qt6-image-formats-plugins libqt6svg6"
  "velmora-server|./usr/bin/velmora-server ./usr/lib/velmora-server/libvelmora_runtime.so ./usr/lib/systemd/system/velmora-server.service ./usr/lib/velmora-server/demo/catalog/catalog.json ./usr/share/doc/velmora-server/README.md ./usr/share/doc/velmora-server/copyright ./usr/share/doc/velmora-server/changelog.gz ./usr/share/man/man1/velmora-server.1.gz|adduser libqt6sql6-sqlite libqt6httpserver6 libqt6network6 libqt6websockets6"
)
ROOT="$WORK/root"
for entry in "${PACKAGES[@]}"; do
  IFS='|' read -r name files depends <<<"$entry"
  deb="$WORK/packages/${name}_${VERSION}_${ARCH}.deb"
  if [[ ! -f "$deb" ]]; then
    fail "no package $deb"
    continue
  fi
  listing="$(dpkg-deb -c "$deb" | awk '{print $6}')"
  for file in $files; do
    grep -qxF "$file" <<<"$listing" || fail "$name lacks $file"
  done
  outside="$(grep -v '^\./$\|^\./usr/' <<<"$listing" || true)"
  [[ -z "$outside" ]] || fail "$name installs outside /usr: $outside"
  hook="$(grep -i 'test_hook' <<<"$listing" || true)"
  [[ -z "$hook" ]] || fail "$name carries the test hook: $hook"
  [[ "$(dpkg-deb -f "$deb" Package)" == "$name" ]] || fail "$deb is not named $name"
  field="$(dpkg-deb -f "$deb" Depends)"
  for word in $depends; do
    [[ ", $field," == *", $word"[\ ,]* ]] || fail "$name does not depend on $word: $field"
  done
  pass "$name: files and dependencies"
  dpkg-deb -x "$deb" "$ROOT"
done

# The server's maintainer scripts: they parse, and do what dpkg asks of them
# on an installation, an upgrade, a removal and a purge.
SCRIPTS="$WORK/server-control"
dpkg-deb -e "$WORK/packages/velmora-server_${VERSION}_${ARCH}.deb" "$SCRIPTS" 2>/dev/null
for script in postinst prerm postrm; do
  if [[ ! -x "$SCRIPTS/$script" ]]; then
    fail "velmora-server has no executable $script"
  elif ! sh -n "$SCRIPTS/$script"; then
    fail "velmora-server's $script does not parse"
  fi
done
check_maintainer_scripts "$SCRIPTS"

# The unit: its own user, its data in /var/lib, the hardening a
# distribution gives a network service.
UNIT="$ROOT/usr/lib/systemd/system/velmora-server.service"
UNIT_LINES=(
  "User=velmora-server"
  "Group=velmora-server"
  "StateDirectory=velmora-server"
  "WorkingDirectory=/var/lib/velmora-server"
  "NoNewPrivileges=yes"
  "ProtectSystem=strict"
  "ProtectHome=yes"
  "PrivateTmp=yes"
  "PrivateDevices=yes"
  "CapabilityBoundingSet="
  "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6"
  "SystemCallFilter=@system-service"
  "WantedBy=multi-user.target"
  "ExecStart=/usr/bin/velmora-server --listen \${VELMORA_LISTEN} --metrics-listen \${VELMORA_METRICS} --data /var/lib/velmora-server --catalog \${VELMORA_CATALOG} \$VELMORA_OPTIONS"
  "Environment=VELMORA_CATALOG=/usr/lib/velmora-server/demo/catalog"
)
for line in "${UNIT_LINES[@]}"; do
  grep -qxF "$line" "$UNIT" || fail "the unit lacks $line"
done
# systemd reads the unit without a complaint (pointed at the unpacked server)...
sed "s|/usr/bin/velmora-server|$ROOT/usr/bin/velmora-server|" "$UNIT" >"$WORK/velmora-server.service"
complaints="$(systemd-analyze verify --man=no "$WORK/velmora-server.service" 2>&1)"
[[ -z "$complaints" ]] || fail "systemd-analyze verify: $complaints"
# ...and rates its exposure low (0 is a fully confined service, 10 none).
if systemd-analyze security --offline=yes --root="$ROOT" --threshold=20 \
  /usr/lib/systemd/system/velmora-server.service >"$WORK/security.log" 2>&1; then
  pass "the unit: $(grep -o 'Overall exposure level.*' "$WORK/security.log")"
else
  cat "$WORK/security.log" >&2
  fail "systemd-analyze security rates the unit above 2"
fi

check_search_paths "$ROOT" "packages"
check_launcher_starts "$ROOT/usr" "unpacked launcher package"
check_no_test_hook "$ROOT/usr" "unpacked launcher package"
check_server_answers "$ROOT/usr" "unpacked server package"

finish
