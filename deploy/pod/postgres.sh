#!/bin/bash
# PostgreSQL 15 for deploy/pod.yaml; starts as root, runs as postgres.
#   velmio-postgres init SCHEMA_DIR   the init step: makes the cluster in
#       PGDATA when it has none, creates the role and database velmio
#       (password POSTGRES_VELMIO_PASSWORD, default velmio) and loads
#       SCHEMA_DIR/schema.sql and SCHEMA_DIR/accelerators.sql, on a server
#       reachable through its socket alone; then stops it
#   velmio-postgres serve             serves PGDATA on 127.0.0.1:PGPORT (5432)
set -euo pipefail
as_postgres() { setpriv --reuid=postgres --regid=postgres --init-groups "$@"; }

mkdir -p "$PGDATA" /run/postgresql
chown postgres:postgres "$PGDATA" /run/postgresql
chmod 700 "$PGDATA"

case "${1:-serve}" in
  init)
    schema=${2:?usage: velmio-postgres init SCHEMA_DIR}
    if [[ -s "$PGDATA/PG_VERSION" ]]; then
      echo "velmio-postgres: $PGDATA already holds a cluster; nothing loaded"
      exit 0
    fi
    as_postgres initdb -D "$PGDATA" -U postgres --auth-local=peer --auth-host=scram-sha-256 \
      --encoding=UTF8 --locale=C.UTF-8 >/dev/null
    as_postgres pg_ctl -D "$PGDATA" -o "-c listen_addresses=''" -w start >/dev/null
    psql_local() { as_postgres psql -X -q -v ON_ERROR_STOP=1 -U postgres "$@"; }
    psql_local -d postgres -v pw="${POSTGRES_VELMIO_PASSWORD:-velmio}" <<'SQL'
CREATE ROLE velmio LOGIN PASSWORD :'pw';
CREATE DATABASE velmio OWNER velmio;
SQL
    # The tables belong to the service's role, as scripts/run.sh makes them.
    as_postgres psql -X -q -v ON_ERROR_STOP=1 -U postgres -d velmio \
      -c 'SET ROLE velmio' -f "$schema/schema.sql" -f "$schema/accelerators.sql"
    as_postgres pg_ctl -D "$PGDATA" -m fast -w stop >/dev/null
    echo "velmio-postgres: schema loaded from $schema"
    ;;
  serve)
    exec setpriv --reuid=postgres --regid=postgres --init-groups \
      postgres -D "$PGDATA" -c listen_addresses="${PGLISTEN:-127.0.0.1}" -p "${PGPORT:-5432}"
    ;;
  *) echo "usage: velmio-postgres init SCHEMA_DIR | serve" >&2; exit 2 ;;
esac
