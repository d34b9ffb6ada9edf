# Streaming replicas for scripts/cluster.sh (REPLICAS=N), sourced by it after
# scripts/pg.sh. Each replica is a pg_basebackup -R copy of the PostgreSQL
# server DATABASE_URL names (which must be on this machine and accept
# replication connections from the cluster owner "postgres" on loopback, as
# the clusters of scripts/pg.sh do), in $CLUSTER_DIR/replica-N, started with
# hot_standby on a free port. start_replicas sets DATABASE_REPLICA_URLS: the
# same URL as DATABASE_URL with each replica's port.

replica_dirs=()

# start_replicas N DIR
start_replicas() {
  local n=$1 dir=$2 i host port url urls=() setting same=()
  # A standby refuses to start with any of these below the primary's value.
  for setting in max_connections max_worker_processes max_wal_senders max_prepared_transactions \
    max_locks_per_transaction; do
    same+=("$setting=$(psql -X -q -At -d "$DATABASE_URL" -c "SHOW $setting")")
  done
  read -r host port < <(/usr/bin/python3 -c 'import sys, urllib.parse as u
p = u.urlsplit(sys.argv[1]); print(p.hostname or "127.0.0.1", p.port or 5432)' "$DATABASE_URL")
  for ((i = 1; i <= n; i++)); do
    local rdir="$dir/replica-$i" rport
    rport=$(pg_free_port)
    pg_cluster_stop "$rdir"
    rm -rf -- "$rdir"
    mkdir -p -- "$rdir"
    [[ $(id -u) -ne 0 ]] || chown postgres:postgres -- "$rdir"
    chmod 700 -- "$rdir"
    echo "cluster: replica $i: base backup of $host:$port ..." >&2
    pg_as_owner "$PG_BIN/pg_basebackup" -h "$host" -p "$port" -U postgres -D "$rdir/data" -R -X stream -c fast
    pg_cluster_start "$rdir" "$rport" hot_standby=on "${same[@]}"
    replica_dirs+=("$rdir")
    url=$(/usr/bin/python3 -c 'import sys, urllib.parse as u
p = u.urlsplit(sys.argv[1]); netloc = p.netloc.rsplit("@", 1)
hostport = "%s:%s" % (p.hostname, sys.argv[2])
print(u.urlunsplit(p._replace(netloc=(netloc[0] + "@" if len(netloc) == 2 else "") + hostport)))' "$DATABASE_URL" "$rport")
    urls+=("$url")
  done
  DATABASE_REPLICA_URLS=$(IFS=,; echo "${urls[*]}")
}

stop_replicas() {
  local d
  for d in "${replica_dirs[@]}"; do pg_cluster_stop "$d"; done
}
