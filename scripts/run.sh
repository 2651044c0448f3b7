#!/usr/bin/env bash
# Sets up and builds, then brings up the demo: the reference server on
# loopback with the demo catalogue and demo friends, and the launcher pointed
# at it. Arguments are passed to the launcher as its user options (after
# "--"). The server stops when the launcher exits, also on Ctrl-C or failure.
#
# VELMORA_DEMO_UPDATE=1 shows the launcher's self-update: the server offers
# this build's launcher at a higher version, the launcher downloads it,
# verifies its signature, installs it and restarts into it. That demo uses a
# user data folder of its own whose installed update is removed at each run,
# so the update is offered every time.
#
# VELMORA_DEMO_PCK=1 offers Early Access as a game pack that runs inside the
# launcher's own process (the server's --demo-pck catalogue).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${VELMORA_BUILD_DIR:-$ROOT/build}"
# The address the development build seals; the launcher is pointed at it
# with --server= all the same, so a build sealed for another server works too.
ADDRESS=127.0.0.1:8787
DEMO="$BUILD/demo"

"$ROOT/scripts/setup.sh"
cmake --build "$BUILD" --parallel "$(nproc)"

# The server's database and signing key, and the demo's own user data folder
# (account, settings, installed demo builds), so the demo leaves the
# launcher's real data alone. VELMORA_USER_DATA, when set, still wins.
mkdir -p "$DEMO/server-data"
SERVER_OPTIONS=(--demo)
CATALOG="$BUILD/server/demo/catalog"
if [[ "${VELMORA_DEMO_PCK:-0}" == 1 ]]; then
  SERVER_OPTIONS=(--demo-pck)
  CATALOG="$BUILD/server/demo/catalog_pck"
fi
if [[ "${VELMORA_DEMO_UPDATE:-0}" == 1 ]]; then
  SERVER_OPTIONS+=(--demo-update)
  # Only the demo's own folder is reset; a folder given by the caller keeps
  # its installed update.
  if [[ -z "${VELMORA_USER_DATA:-}" ]]; then
    export VELMORA_USER_DATA="$DEMO/update-launcher-data"
    rm -rf "$VELMORA_USER_DATA/launcher"
  fi
fi
export VELMORA_USER_DATA="${VELMORA_USER_DATA:-$DEMO/launcher-data}"
LOG="$DEMO/server.log"

server_pid=""
stop_server() {
  if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=""
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

"$BUILD/bin/velmora-server" --listen "$ADDRESS" "${SERVER_OPTIONS[@]}" --data "$DEMO/server-data" \
  --catalog "$CATALOG" >"$LOG" 2>&1 &
server_pid=$!

# Wait until it answers: at most 10 s, and not at all once it has exited.
answered=0
for _ in $(seq 100); do
  if ! kill -0 "$server_pid" 2>/dev/null; then
    break
  fi
  if curl -fs -o /dev/null --max-time 1 "http://$ADDRESS/launcher/info" 2>/dev/null; then
    answered=1
    break
  fi
  sleep 0.1
done
if ((!answered)); then
  echo "The Velmora server did not come up on $ADDRESS; its log ($LOG):" >&2
  cat "$LOG" >&2
  exit 1
fi
echo "Velmora demo server on http://$ADDRESS (log: $LOG)"

LAUNCHER="$BUILD/bin/velmora-launcher"
STARTED="$DEMO/launcher-started"
touch "$STARTED"
status=0
"$LAUNCHER" -- --server="http://$ADDRESS" "$@" || status=$?

# A launcher that installed an update during this run exits and starts again
# as a new process with the same options; the server stays up for as long as
# that one runs.
if [[ "$VELMORA_USER_DATA/launcher/overlay.cfg" -nt "$STARTED" ]]; then
  restarted() {
    pgrep -f -- "$(realpath "$LAUNCHER") -- --server=http://$ADDRESS" >/dev/null 2>&1
  }
  for _ in $(seq 50); do
    restarted && break
    sleep 0.1
  done
  while restarted; do
    sleep 1
  done
fi
exit "$status"
