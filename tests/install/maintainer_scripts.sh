# Runs the server package's maintainer scripts as dpkg would, in a mount
# namespace whose /var/lib and /run are empty folders of their own (so
# nothing of this machine changes), with the system's user and service
# tools replaced by stand-ins that log their calls and keep the user's
# existence in a file. Sourced by check_packages.sh after install_lib.sh.

# The stand-ins, written once into $WORK/stand-ins.
_write_stand_ins() {
  local bin="$WORK/stand-ins"
  mkdir -p "$bin"
  local name
  for name in adduser deluser chown deb-systemd-helper deb-systemd-invoke systemctl getent; do
    cat >"$bin/$name" <<EOF
#!/bin/sh
echo "$name \$*" >>"\$CALLS"
case "$name \$1" in
  "getent passwd") [ -f "\$STATE/user" ] ;;
  "getent "*) exec /usr/bin/getent "\$@" ;;
  "adduser "*) touch "\$STATE/user" ;;
  "deluser "*) rm -f "\$STATE/user" ;;
  "deb-systemd-helper --quiet") [ ! -f "\$STATE/disabled" ] ;;
esac
EOF
    chmod +x "$bin/$name"
  done
}

# run_maintainer <scenario> <before: no, yes (the user exists), yes-disabled
# (and the administrator disabled the service)> <data: yes|no> <script> [args...]
# Leaves the calls in $WORK/<scenario>.calls and what became of the data
# folder ("700", another mode, or "gone") in $WORK/<scenario>.data.
run_maintainer() {
  local scenario="$1" user="$2" data="$3"
  shift 3
  local state="$WORK/$scenario.state"
  mkdir -p "$state"
  [[ "$user" == yes* ]] && touch "$state/user"
  [[ "$user" == *disabled ]] && touch "$state/disabled"
  : >"$WORK/$scenario.calls"
  CALLS="$WORK/$scenario.calls" STATE="$state" PATH="$WORK/stand-ins:$PATH" DATA_KEPT="$data" \
    unshare -m sh -c '
      mount -t tmpfs tmpfs /var/lib && mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system || exit 99
      if [ "$DATA_KEPT" = yes ]; then mkdir -m 0700 /var/lib/velmora-server && touch /var/lib/velmora-server/velmora.sqlite; fi
      "$@"; status=$?
      if [ -d /var/lib/velmora-server ]; then stat -c %a /var/lib/velmora-server; else echo gone; fi
      exit $status' sh "$@" >"$WORK/$scenario.data" 2>"$WORK/$scenario.err"
}

# check_maintainer_scripts <folder with postinst, prerm, postrm>
check_maintainer_scripts() {
  local scripts="$1"
  if [[ "$(hide_mode)" != "unshare -m" ]]; then
    echo "note: the maintainer scripts are not run here (they need a mount namespace as root)" >&2
    return
  fi
  _write_stand_ins
  # scenario | user before | data before | script and its arguments | calls expected (;) | calls not expected (;) | data after
  local cases=(
    "install|no|no|postinst configure|adduser --system --group --quiet --home /var/lib/velmora-server --no-create-home --gecos Quintar Velmora game server velmora-server;chown velmora-server:velmora-server /var/lib/velmora-server;deb-systemd-helper enable velmora-server.service;deb-systemd-invoke start velmora-server.service|deb-systemd-invoke try-restart|700"
    "upgrade|yes|yes|postinst configure 1.0.0|deb-systemd-invoke try-restart velmora-server.service|adduser;chown;deb-systemd-invoke start|700"
    "disabled upgrade|yes-disabled|yes|postinst configure 1.0.0|deb-systemd-helper update-state velmora-server.service|deb-systemd-helper enable|700"
    "stop before removal|yes|yes|prerm remove|deb-systemd-invoke stop velmora-server.service||700"
    "removal|yes|yes|postrm remove|deb-systemd-helper mask velmora-server.service|deluser|700"
    "purge|yes|yes|postrm purge|deb-systemd-helper purge velmora-server.service;deluser --quiet --system velmora-server||gone"
  )
  local entry scenario user data command expected unexpected after call
  for entry in "${cases[@]}"; do
    IFS='|' read -r scenario user data command expected unexpected after <<<"$entry"
    # shellcheck disable=SC2086
    if ! run_maintainer "$scenario" "$user" "$data" "$scripts/"$command; then
      fail "$scenario: $command failed: $(cat "$WORK/$scenario.err")"
      continue
    fi
    local calls
    calls="$(cat "$WORK/$scenario.calls")"
    local ok=1
    IFS=';' read -r -a wanted <<<"$expected"
    for call in "${wanted[@]}"; do
      grep -qxF "$call" <<<"$calls" || { fail "$scenario: no call '$call' in: $calls"; ok=0; }
    done
    IFS=';' read -r -a unwanted <<<"$unexpected"
    for call in "${unwanted[@]}"; do
      if grep -q "^$call" <<<"$calls"; then
        fail "$scenario: an unexpected call '$call' in: $calls"
        ok=0
      fi
    done
    local result
    result="$(cat "$WORK/$scenario.data")"
    [[ "$result" == "$after" ]] || { fail "$scenario: the data folder is '$result', not '$after'"; ok=0; }
    ((ok)) && pass "maintainer scripts: $scenario"
  done
}
