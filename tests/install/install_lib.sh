# Shared by the install and package checks: failure reporting, hiding the
# build folder from a program, and starting the installed programs.

FAILURES=0
fail() {
  echo "FAIL: $*" >&2
  FAILURES=$((FAILURES + 1))
}
pass() { echo "ok: $*"; }

# Runs a command with the build folder replaced by an empty one, in a mount
# namespace of its own (root, or an unprivileged user namespace), so an
# installed program that still looked into the build would fail. Where no
# namespace can be had, runs it as it is and says so; the library trace
# checks still hold there.
HIDE_MODE=""
hide_mode() {
  if [[ -z "$HIDE_MODE" ]]; then
    if unshare -m true 2>/dev/null; then
      HIDE_MODE="unshare -m"
    elif unshare -rm true 2>/dev/null; then
      HIDE_MODE="unshare -rm"
    else
      HIDE_MODE="none"
      echo "note: no mount namespace here; the build folder stays visible" >&2
    fi
  fi
  echo "$HIDE_MODE"
}
without_build() {
  local mode
  mode="$(hide_mode)"
  if [[ "$mode" == none ]]; then
    "$@"
    return
  fi
  # shellcheck disable=SC2086
  $mode sh -c 'mount -t tmpfs tmpfs "$0" && exec "$@"' "$BUILD" "$@"
}

# Starts the launcher under `root` offscreen for a few frames with its own
# user data folder; fails unless it loaded its module from `root`'s lib/velmora
# and no file of the build folder.
check_launcher_starts() {
  local root="$1" label="$2"
  local data trace status=0
  data="$(mktemp -d "$WORK/data.XXXXXX")"
  trace="$WORK/launcher-$label.trace"
  # A port nothing listens on: the start needs no server. Only the
  # launcher's own loads are traced, not those of the namespace's set-up.
  without_build env LD_DEBUG=files LD_DEBUG_OUTPUT="$trace" VELMORA_USER_DATA="$data" QT_QPA_PLATFORM=offscreen \
    "$root/bin/velmora-launcher" --quit-after=5 -- --server=http://127.0.0.1:9 \
    >"$WORK/launcher-$label.out" 2>&1 || status=$?
  if ((status != 0)); then
    fail "$label: the launcher exited with $status: $(cat "$WORK/launcher-$label.out")"
    return
  fi
  # It ends well only once its module has brought up the window. With the
  # build folder hidden, that module can only be the installed one; where it
  # could not be hidden, the library trace must show it.
  local module="$root/lib/velmora/libvelmora_launcher.so"
  if [[ "$(hide_mode)" == none ]] && ! cat "$trace".* | grep -qF "file=$module "; then
    fail "$label: the launcher did not load $module"
  elif cat "$trace".* | grep -F "file=$BUILD/"; then
    fail "$label: the launcher loaded files from the build folder"
  else
    pass "$label: the launcher starts with its own module ($(hide_mode | sed 's/none/build visible/'))"
  fi
}

# Starts the server under `root` on a free loopback port with the demo
# catalogue it installed and checks that it answers with that catalogue.
check_server_answers() {
  local root="$1" label="$2"
  local data="$WORK/server-data-$label"
  local catalog="$root/lib/velmora-server/demo/catalog"
  coproc SERVER { without_build "$root/bin/velmora-server" --listen 127.0.0.1:0 --data "$data" --catalog "$catalog" 2>&1; }
  # Bash forgets SERVER_PID as soon as the coprocess ends, which can come
  # between the kill below and the wait for it.
  local server_pid=$SERVER_PID
  local line="" url=""
  # The first line names the address once it listens (or says why not).
  if read -r -t 60 line <&"${SERVER[0]}"; then
    url="$(sed -n 's/^Velmora server on \(http:[^ ]*\) .*/\1/p' <<<"$line")"
  fi
  if [[ -z "$url" ]]; then
    fail "$label: the server did not come up: $line"
  else
    local info
    info="$(curl -fsS --max-time 20 "$url/launcher/info" 2>&1)" || true
    if [[ "$info" == *'"version"'* ]]; then
      pass "$label: the server answers with its demo catalogue"
    else
      fail "$label: /launcher/info answered: $info"
    fi
  fi
  # The server is a child of the coprocess's shell: ending only the shell
  # would leave the server running, so the server is ended and the shell
  # ends with it.
  pkill -TERM -P "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  if [[ -n "$url" ]] && curl -fsS --max-time 5 "$url/launcher/info" >/dev/null 2>&1; then
    fail "$label: the server still runs after its check"
  fi
}

# Every ELF file under `root` searches libraries only relative to itself
# ($ORIGIN), never in a folder of the machine it was built on.
check_search_paths() {
  local root="$1" label="$2" file entry bad=0
  while IFS= read -r file; do
    while IFS= read -r entry; do
      if [[ -n "$entry" && "$entry" != '$ORIGIN'* ]]; then
        fail "$label: ${file#"$root"/} searches $entry"
        bad=1
      fi
    done < <(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p' | tr ':' '\n')
  done < <(find "$root" -type f -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print)
  ((bad)) || pass "$label: libraries are searched for only beside the installed files"
}

finish() {
  if ((FAILURES)); then
    echo "$FAILURES check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# An installed launcher has no remote control: no file of the test hook is
# under `root`, and a launcher started with the hook's socket named opens
# none and says so.
check_no_test_hook() {
  local root="$1" label="$2"
  local found
  found="$(find "$root" -iname '*test_hook*' -print)"
  if [[ -n "$found" ]]; then
    fail "$label: the test hook is installed: $found"
    return
  fi
  local folder data
  folder="$(mktemp -d "$WORK/hook.XXXXXX")"
  chmod 700 "$folder"
  data="$(mktemp -d "$WORK/data.XXXXXX")"
  without_build env VELMORA_TEST_HOOK="$folder/socket" VELMORA_USER_DATA="$data" QT_QPA_PLATFORM=offscreen \
    "$root/bin/velmora-launcher" --quit-after=5 -- --server=http://127.0.0.1:9 >"$WORK/hook-$label.out" 2>&1
  if [[ -e "$folder/socket" ]]; then
    fail "$label: the installed launcher listens on the test hook's socket"
  elif ! grep -q "has no test hook" "$WORK/hook-$label.out"; then
    fail "$label: asked for the test hook, the launcher said: $(cat "$WORK/hook-$label.out")"
  else
    pass "$label: no test hook"
  fi
}
