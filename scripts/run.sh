#!/usr/bin/env bash
# Builds the service and runs it against a local development database:
#   ./scripts/run.sh          -> http://localhost:4000/health
#
# The database is a private PostgreSQL 15 cluster in .local/pg (git-ignored),
# created on first run and reused afterwards, listening on 127.0.0.1:$PGPORT_DEV
# (default 54329, away from a system PostgreSQL on 5432). It holds the role and
# database "velmio"; the tables (schema/schema.sql) are loaded when the
# database has none, and the indexes of schema/accelerators.sql are applied on
# every run (they are IF NOT EXISTS: an existing database gets the new ones).
# PORT (default 4000) is the service's port. The cluster stops when the service
# ends. The development signing key is random per checkout, kept in
# .local/jwt-secret; set JWT_SECRET to use another.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=scripts/pg.sh
source scripts/pg.sh

scripts/deps.sh run

# The service alone: no test or benchmark program is configured or compiled here.
build=build-release
if [[ ! -x "$build/velmio" ]]; then
  echo "run: first build of the service: this takes a few minutes" >&2
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMIO_TESTS=OFF -DVELMIO_BENCH=OFF >/dev/null
cmake --build "$build" --target velmio -j2

pgport=${PGPORT_DEV:-54329}
pgdir=$root/.local/pg
if ! pg_usable_dir "$pgdir"; then
  # The checkout sits where the postgres user cannot reach (e.g. under /root).
  pgdir=/var/tmp/velmio-dev-pg-$(printf '%s' "$root" | md5sum | cut -c1-8)
fi

# A cluster that is already up (another run.sh) is used and left running.
if ! "$PG_BIN/pg_isready" -q -h 127.0.0.1 -p "$pgport"; then
  trap 'pg_cluster_stop "$pgdir"' EXIT
  pg_cluster_start "$pgdir" "$pgport"
fi

psql_dev() { psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pgport" -U postgres "$@"; }
if [[ -z $(psql_dev -d postgres -tAc "SELECT 1 FROM pg_roles WHERE rolname = 'velmio'") ]]; then
  psql_dev -d postgres -c "CREATE ROLE velmio LOGIN PASSWORD 'velmio'"
fi
if [[ -z $(psql_dev -d postgres -tAc "SELECT 1 FROM pg_database WHERE datname = 'velmio'") ]]; then
  psql_dev -d postgres -c "CREATE DATABASE velmio OWNER velmio"
fi
tables=$(psql_dev -d velmio -tAc \
  "SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'")
if [[ "$tables" == 0 ]]; then
  echo "run: loading schema/schema.sql into database velmio" >&2
  pg_load_schema --bare -h 127.0.0.1 -p "$pgport" -U velmio -d velmio
fi
pg_load_accelerators -h 127.0.0.1 -p "$pgport" -U velmio -d velmio

secret_file=$root/.local/jwt-secret
if [[ -z "${JWT_SECRET:-}" ]]; then
  if [[ ! -s "$secret_file" ]]; then
    mkdir -p "$root/.local"
    (umask 077 && head -c 32 /dev/urandom | base64 | tr -d '\n=' >"$secret_file")
  fi
  JWT_SECRET=$(cat "$secret_file")
fi

export PORT=${PORT:-4000}
export DATABASE_URL=${DATABASE_URL:-postgresql://velmio:velmio@127.0.0.1:$pgport/velmio}
export JWT_SECRET

# Not exec: the trap must stop the cluster after the service has ended.
# The service runs in a process group of its own (job control), so a Ctrl-C
# at the terminal reaches this script alone, which passes SIGINT (or SIGTERM)
# on exactly once: the service stops gently, and a second signal, passed on
# likewise, makes it exit at once.
set -m
"$build/velmio" </dev/null &
service=$!
set +m
trap 'kill -INT "$service" 2>/dev/null || true' INT
trap 'kill -TERM "$service" 2>/dev/null || true' TERM
# A signal interrupts wait (status above 128) while the service still runs:
# wait again until it has ended, and exit with its own status.
status=0
while :; do
  status=0
  wait "$service" || status=$?
  kill -0 "$service" 2>/dev/null || break
done
exit "$status"
