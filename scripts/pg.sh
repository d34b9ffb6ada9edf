# Helpers for a private PostgreSQL 15 cluster on loopback. Source this file.
#
#   pg_cluster_start DIR PORT [postgres -c options...]
#       initdb DIR when it holds no cluster, then start it on 127.0.0.1:PORT with
#       its socket in DIR/sock; waits until it accepts connections.
#   pg_cluster_stop DIR          fast shutdown; quiet; never fails
#   pg_as_owner CMD...           run a command as the cluster owner
#   pg_free_port                 print a free TCP port on 127.0.0.1
#   pg_usable_dir DIR            succeed when the cluster owner can create DIR
#   pg_load_schema [--bare] PSQL_ARGS...
#       load schema/schema.sql (the tables) and, unless --bare, the indexes of
#       schema/accelerators.sql into the database PSQL_ARGS name (e.g. -d DB)
#   pg_load_accelerators PSQL_ARGS...
#       apply schema/accelerators.sql alone (repeatable) to an existing database
#
# PostgreSQL refuses to run as root; as root the cluster belongs to the
# "postgres" user and DIR is chowned to it. Callers install their own trap
# that calls pg_cluster_stop on every exit path.

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
PG_SCHEMA_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../schema" && pwd)

pg_as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

pg_free_port() {
  /usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# The cluster owner must be able to reach DIR's parent (root creates DIR and
# hands it over).
pg_usable_dir() {
  local parent
  parent=$(dirname -- "$1")
  mkdir -p -- "$parent" || return 1
  if [[ $(id -u) -eq 0 ]]; then
    pg_as_owner test -x "$parent"
  else
    test -w "$parent"
  fi
}

pg_cluster_start() {
  local dir=$1 port=$2
  shift 2
  local opts="-p $port -k $dir/sock -c listen_addresses=127.0.0.1"
  local o
  for o in "$@"; do
    opts+=" -c $o"
  done
  mkdir -p -- "$dir"
  if [[ $(id -u) -eq 0 ]]; then
    chown postgres:postgres -- "$dir"
  fi
  chmod 700 -- "$dir"
  if [[ ! -f "$dir/data/PG_VERSION" ]]; then
    pg_as_owner "$PG_BIN/initdb" -D "$dir/data" -A trust -U postgres -E UTF8 \
      --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || {
      cat "$dir/initdb.log" >&2
      return 1
    }
  fi
  pg_as_owner mkdir -p "$dir/sock"
  if ! pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "$opts" start >/dev/null; then
    echo "pg: cluster in $dir did not start; server log:" >&2
    tail -n 30 "$dir/server.log" >&2 || true
    return 1
  fi
  local i
  for ((i = 0; i < 100; i++)); do
    "$PG_BIN/pg_isready" -q -h 127.0.0.1 -p "$port" && return 0
    sleep 0.1
  done
  echo "pg: cluster on port $port is not ready" >&2
  return 1
}

pg_cluster_stop() {
  local dir=$1
  [[ -f "$dir/data/postmaster.pid" ]] || return 0
  pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -m fast -w -t 30 stop >/dev/null 2>&1 || true
}

# psql -f for each file, quiet (the accelerators' "already exists" notices
# included), stopping at the first error.
pg_psql_files() {
  local -n _files=$1
  shift
  local f
  for f in "${_files[@]}"; do
    PGOPTIONS="${PGOPTIONS:-} -c client_min_messages=warning" \
      psql -X -q -v ON_ERROR_STOP=1 "$@" -f "$f" >/dev/null || return 1
  done
}

pg_load_schema() {
  local files=("$PG_SCHEMA_DIR/schema.sql" "$PG_SCHEMA_DIR/accelerators.sql")
  if [[ ${1:-} == --bare ]]; then
    files=("$PG_SCHEMA_DIR/schema.sql")
    shift
  fi
  pg_psql_files files "$@"
}

pg_load_accelerators() {
  local files=("$PG_SCHEMA_DIR/accelerators.sql")
  pg_psql_files files "$@"
}
