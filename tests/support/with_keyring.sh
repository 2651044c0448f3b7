#!/bin/sh
# Runs a command under a private D-Bus session bus with an unlocked keyring
# daemon serving the Secret Service, in a throw-away home, so tests can use
# the desktop secret store without touching the user's own. Exits 77 (CTest's
# "skipped") when dbus-run-session or gnome-keyring-daemon is missing.
set -eu

command -v dbus-run-session >/dev/null 2>&1 || exit 77
command -v gnome-keyring-daemon >/dev/null 2>&1 || exit 77

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

dbus-run-session -- sh -c '
  # Creates and unlocks the "login" keyring (the default collection).
  printf "%s" velmora-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 77
  exec "$@"
' with_keyring "$@"
