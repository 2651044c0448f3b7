#!/bin/sh
# Runs a test program as the client of a headless Weston compositor of its
# own, on the Wayland platform of Qt. Usage: under_weston.sh PROGRAM [ARGS...]
set -eu
runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
export WAYLAND_DISPLAY=velmora-test
export QT_QPA_PLATFORM=wayland
# --debug lets weston-screenshooter take pictures of the compositor's output
# (the test does when VELMORA_WAYLAND_SHOTS names a folder).
weston --backend=headless-backend.so --socket="$WAYLAND_DISPLAY" --width=1280 --height=800 --idle-time=0 --use-pixman --debug \
  >"$runtime/weston.log" 2>&1 &
weston_pid=$!
trap 'kill "$weston_pid" 2>/dev/null || true; wait "$weston_pid" 2>/dev/null || true; rm -rf "$runtime"' EXIT
# The compositor is up once its socket is there (at most 10 s).
tries=0
while [ ! -S "$runtime/$WAYLAND_DISPLAY" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ] || ! kill -0 "$weston_pid" 2>/dev/null; then
    echo "weston did not start:" >&2
    cat "$runtime/weston.log" >&2
    exit 1
  fi
  sleep 0.05
done
"$@"
