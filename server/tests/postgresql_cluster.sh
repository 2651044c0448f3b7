#!/usr/bin/env bash
# A private, throw-away PostgreSQL cluster for the server tests.
#   postgresql_cluster.sh start <folder>   makes the cluster and starts it
#   postgresql_cluster.sh stop <folder>    stops it and removes everything
#   postgresql_cluster.sh restart <folder> restarts it, ending every connection
#   postgresql_cluster.sh down <folder>    stops it, keeping its data
#   postgresql_cluster.sh up <folder>      starts it again after "down"
# It listens on a Unix socket only (no TCP port to collide with), in a folder
# only its owner may enter, so the trust authentication reaches nobody else.
# <folder>/url receives the address the tests connect to. PostgreSQL refuses
# to run as root: under root the cluster belongs to the unprivileged `nobody`.
set -euo pipefail

action="${1:?start or stop}"
folder="${2:?the cluster folder}"
mkdir -p "$folder"
folder="$(cd "$folder" && pwd)"

bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
[[ -x "$bin/initdb" ]] || { echo "PostgreSQL is not installed (scripts/setup.sh installs it)" >&2; exit 1; }

as_owner=()
if [[ $(id -u) -eq 0 ]]; then as_owner=(runuser -u nobody --); fi

data_of() { cat "$folder/data_location" 2>/dev/null || true; }

stop() {
  local data
  data="$(data_of)"
  if [[ -n "$data" && -f "$data/postmaster.pid" ]]; then
    "${as_owner[@]}" "$bin/pg_ctl" -D "$data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  [[ -n "$data" && "$data" != "$folder"/* ]] && rm -rf "$data"
  rm -rf "${folder:?}"/*
}

if [[ "$action" == stop ]]; then
  stop
  exit 0
fi
if [[ "$action" == restart || "$action" == down || "$action" == up ]]; then
  data="$(data_of)"
  [[ -n "$data" && -d "$data" ]] || { echo "no cluster in $folder" >&2; exit 1; }
  case "$action" in
    restart) "${as_owner[@]}" "$bin/pg_ctl" -D "$data" -l "$data/server.log" -m fast -w -t 60 restart >/dev/null ;;
    down) "${as_owner[@]}" "$bin/pg_ctl" -D "$data" -m fast -w -t 60 stop >/dev/null ;;
    up) "${as_owner[@]}" "$bin/pg_ctl" -D "$data" -l "$data/server.log" -w -t 60 \
          -o "$(cat "$folder/options")" start >/dev/null ;;
  esac
  exit 0
fi
[[ "$action" == start ]] || { echo "usage: $0 start|stop|restart|down|up <folder>" >&2; exit 2; }

stop
# The cluster's owner must reach its folder, and a socket path has at most
# 107 bytes: otherwise the cluster lives in a private folder under /tmp.
data="$folder/cluster"
mkdir -p "$data"
chmod 700 "$data"
((${#as_owner[@]})) && chown nobody "$data"
if ((${#data} > 80)) || ! "${as_owner[@]}" test -w "$data"; then
  rm -rf "$data"
  data="$(mktemp -d /tmp/velmora-postgresql.XXXXXX)"
  ((${#as_owner[@]})) && chown nobody "$data"
fi
echo "$data" >"$folder/data_location"

"${as_owner[@]}" "$bin/initdb" -D "$data" -U velmora --auth=trust --no-sync -E UTF8 --locale=C.UTF-8 \
  >"$folder/initdb.log" 2>&1 || { cat "$folder/initdb.log" >&2; exit 1; }
# fsync off: the cluster is thrown away; nothing must survive a crash of the machine.
echo "-c listen_addresses='' -c unix_socket_directories='$data' -c unix_socket_permissions=0700 -c fsync=off -c full_page_writes=off -c synchronous_commit=off -c max_connections=300" \
  >"$folder/options"
"${as_owner[@]}" "$bin/pg_ctl" -D "$data" -l "$data/server.log" -w -t 60 -o "$(cat "$folder/options")" \
  start >/dev/null || { cat "$data/server.log" >&2; exit 1; }
echo "postgresql://velmora@localhost/postgres?host=$data" >"$folder/url"
echo "PostgreSQL test cluster on $data"
