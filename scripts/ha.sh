#!/usr/bin/env bash
# A PostgreSQL cluster that survives losing its primary, on loopback: one etcd
# (v3 API) and HA_NODES PostgreSQL 15 servers under Patroni, in synchronous
# mode (a commit is acknowledged once a standby has it, and only that standby
# may be promoted), with pg_rewind for a former primary that comes back.
#
#   scripts/ha.sh up [DIR]          start everything, load the schema into
#                                   HA_DATABASE through the leader, print
#                                   "ha: ready: DATABASE_URL" and wait; Ctrl-C,
#                                   SIGTERM or the end of the calling process
#                                   stops it all
#   scripts/ha.sh start-node DIR N  start node N's Patroni again (after a drill
#                                   killed it): it rejoins as a standby
#   scripts/ha.sh stop DIR          stops every node and etcd
#   scripts/ha.sh leader DIR        prints the number of the node that leads
#   scripts/ha.sh wait-ready DIR [SECONDS]
#                                   waits until the cluster is whole again
#   scripts/ha.sh list DIR          patronictl list
#
# Sourced by scripts/cluster.sh (HA=1), which starts the service processes
# on top, and by bench/drills.sh. DIR (default .local/cluster/ha) holds, per
# node, nodeN/patroni.yml, nodeN/patroni.log, nodeN/data and nodeN/pglog; the
# etcd data and log in etcd/. As root, PostgreSQL and Patroni run as the
# "postgres" user, which owns DIR.
#
# Settings (environment):
#   HA_NODES          PostgreSQL servers (default 3)
#   HA_PORT           first port (default 15430): etcd listens on HA_PORT
#                     (clients) and HA_PORT+1 (peers), node N's PostgreSQL on
#                     HA_PORT+10+N and its Patroni API on HA_PORT+20+N. Keep
#                     them below 32768: above lies the range the kernel hands
#                     out to outgoing connections, where a port may be taken
#                     between two binds.
#   HA_TTL, HA_LOOP_WAIT, HA_RETRY_TIMEOUT
#                     Patroni's leader lease, loop period and retry bound in
#                     seconds (defaults 10, 1, 4; loop_wait + 2 x
#                     retry_timeout must not pass ttl)
#   HA_SYNC           synchronous mode, true or false (default true)
#   HA_DATABASE       database to create with our schema (default velmio)
#   HA_PG_SETTINGS    further server settings, "name=value" words (e.g.
#                     "fsync=off" for throwaway test clusters)
#   HA_READY_SECONDS  bound for the cluster to come up (default 90)
#
# Ready means: a node answers Patroni's /primary check and its server shows
# HA_NODES-1 standbys "streaming" in pg_stat_replication, one of them "sync"
# in synchronous mode and named so by Patroni (Patroni's own listing may call
# a standby "running" whose WAL has forked from the leader's).

HA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/pg.sh
source "$HA_ROOT/scripts/pg.sh"

ha_nodes=${HA_NODES:-3}
ha_port=${HA_PORT:-15430}
ha_scope=velmio

ha_pg_port() { echo $((ha_port + 10 + $1)); }
ha_api_port() { echo $((ha_port + 20 + $1)); }

# The service's URL: every node, the session kept only on the one that takes
# writes (libpq tries them in turn).
ha_url() {  # DB [target_session_attrs]
  local hosts=() i
  for ((i = 1; i <= ha_nodes; i++)); do hosts+=("127.0.0.1:$(ha_pg_port "$i")"); done
  echo "postgresql://postgres@$(IFS=,; echo "${hosts[*]}")/$1?target_session_attrs=${2:-read-write}"
}

# Runs a long-lived command as the cluster owner in the background, in place
# (no intermediate process: $! is the command itself).
ha_spawn() {
  if [[ $(id -u) -eq 0 ]]; then
    setpriv --reuid=postgres --regid=postgres --init-groups -- "$@" &
  else
    "$@" &
  fi
}

ha_config() {  # DIR N
  local dir=$1 n=$2 node=$1/node$2 setting
  cat <<YAML
scope: $ha_scope
name: node$n
log:
  level: INFO
restapi:
  listen: 127.0.0.1:$(ha_api_port "$n")
  connect_address: 127.0.0.1:$(ha_api_port "$n")
etcd3:
  hosts: 127.0.0.1:$ha_port
bootstrap:
  dcs:
    ttl: ${HA_TTL:-10}
    loop_wait: ${HA_LOOP_WAIT:-1}
    retry_timeout: ${HA_RETRY_TIMEOUT:-4}
    maximum_lag_on_failover: 1048576
    # A crashed primary is not restarted in place: a standby takes over at once.
    primary_start_timeout: 0
    synchronous_mode: ${HA_SYNC:-true}
    postgresql:
      use_pg_rewind: true
      use_slots: true
      parameters:
        max_connections: 300
        max_wal_senders: 10
        max_replication_slots: 10
        wal_level: replica
        wal_log_hints: "on"
        wal_keep_size: 256MB
        hot_standby: "on"
  initdb:
  - encoding: UTF8
  - locale: C.UTF-8
postgresql:
  listen: 127.0.0.1:$(ha_pg_port "$n")
  connect_address: 127.0.0.1:$(ha_pg_port "$n")
  data_dir: $node/data
  bin_dir: $PG_BIN
  pgpass: $node/pgpass
  use_unix_socket: true
  # A former primary whose history cannot be rewound is copied afresh.
  remove_data_directory_on_rewind_failure: true
  remove_data_directory_on_diverged_timelines: true
  authentication:
    superuser:
      username: postgres
    replication:
      username: postgres
    rewind:
      username: postgres
  pg_hba:
  - local all all trust
  - local replication all trust
  - host all all 127.0.0.1/32 trust
  - host replication all 127.0.0.1/32 trust
  parameters:
    unix_socket_directories: $node
    logging_collector: "on"
    log_directory: $node/pglog
    log_filename: postgresql.log
    log_line_prefix: "%m [%p] "
YAML
  for setting in ${HA_PG_SETTINGS:-}; do
    echo "    ${setting%%=*}: \"${setting#*=}\""
  done
  cat <<YAML
# No /dev/watchdog on these machines; production sets mode: required.
watchdog:
  mode: "off"
YAML
}

ha_etcd_start() {  # DIR
  local dir=$1
  mkdir -p "$dir/etcd"
  etcd --name velmio-etcd --data-dir "$dir/etcd/data" \
    --listen-client-urls "http://127.0.0.1:$ha_port" --advertise-client-urls "http://127.0.0.1:$ha_port" \
    --listen-peer-urls "http://127.0.0.1:$((ha_port + 1))" \
    --initial-advertise-peer-urls "http://127.0.0.1:$((ha_port + 1))" \
    --initial-cluster "velmio-etcd=http://127.0.0.1:$((ha_port + 1))" \
    >>"$dir/etcd/etcd.log" 2>&1 &
  echo $! >"$dir/etcd/etcd.pid"
  local i
  for ((i = 0; i < 100; i++)); do
    ETCDCTL_API=3 etcdctl --endpoints "127.0.0.1:$ha_port" endpoint health >/dev/null 2>&1 && return 0
    kill -0 "$(cat "$dir/etcd/etcd.pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "ha: etcd did not start; see $dir/etcd/etcd.log" >&2
  tail -n 5 "$dir/etcd/etcd.log" >&2
  return 1
}

ha_node_start() {  # DIR N
  local dir=$1 n=$2 node=$1/node$2
  if [[ ! -d "$node" ]]; then
    mkdir -p "$node"
    [[ $(id -u) -ne 0 ]] || chown postgres:postgres "$node"
    chmod 700 "$node"
  fi
  ha_config "$dir" "$n" >"$node/patroni.yml"
  chmod 644 "$node/patroni.yml"
  HOME=$node ha_spawn patroni "$node/patroni.yml" >>"$node/patroni.log" 2>&1
  echo $! >"$node/patroni.pid"
}

# psql on node N as postgres, unaligned, one value a line.
ha_psql() {  # N SQL [DB]
  psql -X -q -At -h 127.0.0.1 -p "$(ha_pg_port "$1")" -U postgres -d "${3:-postgres}" -c "$2" 2>/dev/null
}

ha_leader() {  # prints the leading node's number; fails when none leads
  local i
  for ((i = 1; i <= ha_nodes; i++)); do
    curl -fsS -o /dev/null --max-time 1 "http://127.0.0.1:$(ha_api_port "$i")/primary" 2>/dev/null && {
      echo "$i"
      return 0
    }
  done
  return 1
}

# The leader holds every other node as a streaming standby, one of them
# synchronous in synchronous mode, in the server's view and in Patroni's
# (which names the synchronous standby in etcd up to two loops after the
# server has it, and promotes no standby it has not named: until then a
# crashed primary is restarted in place and a switchover is refused).
ha_whole() {
  local leader sync=0
  leader=$(ha_leader) || return 1
  [[ ${HA_SYNC:-true} == false ]] || sync=1
  [[ $(ha_psql "$leader" "SELECT count(*) FILTER (WHERE state = 'streaming') = $((ha_nodes - 1))
    AND count(*) FILTER (WHERE state = 'streaming' AND sync_state = 'sync') >= $sync FROM pg_stat_replication") == t ]] ||
    return 1
  ((sync == 0)) || curl -fsS --max-time 1 "http://127.0.0.1:$(ha_api_port "$leader")/cluster" 2>/dev/null |
    grep -q '"role": *"sync_standby"'
}

ha_wait_ready() {  # [SECONDS]
  local end=$((SECONDS + ${1:-${HA_READY_SECONDS:-90}}))
  while ((SECONDS < end)); do
    ha_whole && return 0
    sleep 0.2
  done
  return 1
}

# Creates the database with our tables and indexes through the leader.
ha_load_schema() {  # DB
  local leader db=$1
  leader=$(ha_leader) || return 1
  if [[ -z $(ha_psql "$leader" "SELECT 1 FROM pg_database WHERE datname = '$db'") ]]; then
    psql -X -q -h 127.0.0.1 -p "$(ha_pg_port "$leader")" -U postgres -d postgres -v ON_ERROR_STOP=1 \
      -c "CREATE DATABASE \"$db\"" >/dev/null || return 1
    pg_load_schema -h 127.0.0.1 -p "$(ha_pg_port "$leader")" -U postgres -d "$db"
  fi
}

ha_start() {  # DIR: etcd and every node, until ready with the schema loaded
  local dir=$1 i
  pg_usable_dir "$dir" || { echo "ha: the cluster owner cannot reach $dir" >&2; return 1; }
  mkdir -p "$dir"
  [[ $(id -u) -ne 0 ]] || chown postgres:postgres "$dir"
  chmod 755 "$dir"
  ha_etcd_start "$dir" || return 1
  for ((i = 1; i <= ha_nodes; i++)); do ha_node_start "$dir" "$i"; done
  if ! ha_wait_ready; then
    echo "ha: not ready after ${HA_READY_SECONDS:-90} s; see $dir/node*/patroni.log" >&2
    for ((i = 1; i <= ha_nodes; i++)); do tail -n 3 "$dir/node$i/patroni.log" >&2; done
    return 1
  fi
  ha_load_schema "${HA_DATABASE:-velmio}" || { echo "ha: schema not loaded" >&2; return 1; }
}

ha_pid_alive() { [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null; }

# Stops every Patroni (each stops its server), then any server left running
# (a node whose Patroni a drill killed), then etcd. Quiet; never fails.
ha_stop() {  # DIR
  local dir=$1 i pid pids=() end
  for ((i = 1; i <= ha_nodes; i++)); do
    pid=$(cat "$dir/node$i/patroni.pid" 2>/dev/null) || continue
    ha_pid_alive "$pid" && kill -TERM "$pid" 2>/dev/null && pids+=("$pid")
  done
  end=$((SECONDS + 30))
  for pid in "${pids[@]}"; do
    while ha_pid_alive "$pid" && ((SECONDS < end)); do sleep 0.1; done
    ha_pid_alive "$pid" && kill -KILL "$pid" 2>/dev/null
  done
  for ((i = 1; i <= ha_nodes; i++)); do
    [[ -f "$dir/node$i/data/postmaster.pid" ]] &&
      pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/node$i/data" -m immediate -w -t 20 stop >/dev/null 2>&1
  done
  pid=$(cat "$dir/etcd/etcd.pid" 2>/dev/null) && ha_pid_alive "$pid" && {
    kill -TERM "$pid" 2>/dev/null
    end=$((SECONDS + 10))
    while ha_pid_alive "$pid" && ((SECONDS < end)); do sleep 0.1; done
  }
  return 0
}

ha_patronictl() {  # DIR ARGS...
  local dir=$1
  shift
  patronictl -c "$dir/node1/patroni.yml" "$@"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  command=${1:-}
  dir=${2:-$HA_ROOT/.local/cluster/ha}
  case "$command" in
    up)
      trap 'ha_stop "$dir"' EXIT
      trap 'exit 0' INT TERM
      ha_start "$dir" || exit 1
      echo "ha: ready: $(ha_url "${HA_DATABASE:-velmio}") (leader node$(ha_leader), data in $dir)"
      # Until stopped, or until whoever started it is gone (a test killed
      # on its time limit leaves no cluster behind).
      while kill -0 "$PPID" 2>/dev/null; do sleep 1; done
      ;;
    start-node) ha_node_start "$dir" "${3:?node number}" ;;
    stop) ha_stop "$dir" ;;
    leader) ha_leader ;;
    wait-ready) ha_wait_ready "${3:-}" ;;
    list) ha_patronictl "$dir" list ;;
    *) echo "usage: $0 up|start-node|stop|leader|wait-ready|list [DIR] ..." >&2; exit 2 ;;
  esac
fi
