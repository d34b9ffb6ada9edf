#!/usr/bin/env bash
# Cost of the rights snapshot statement every process runs every 2 s, on a
# table of USERS users (1,000,000 by default: 1,000 suspended, 50
# administrators), on the tables alone (no index of ours) and then with
# schema/accelerators.sql; with 0, 2,000 and 100,000 (the cap) subjects asked
# about (sent as text[], as the service sends it: its parameter has no
# declared type, so the statement types it). Prints the median execution time of RUNS runs of each, as the
# server measures it (EXPLAIN ANALYZE), and the plan's top node.
#
#   bench/rights_snapshot.sh
#   USERS=200000 RUNS=7 bench/rights_snapshot.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=scripts/pg.sh
source scripts/pg.sh
# shellcheck source=bench/bench_cluster.sh
source bench/bench_cluster.sh

users=${USERS:-1000000}
runs=${RUNS:-5}
statement=$(sed -n 's/^    R"(\(.*\))"[;]*$/\1/p' src/auth/rights_refresh.cpp | tr -d '\n')
[[ -n "$statement" ]] || { echo "snapshot statement not found" >&2; exit 1; }

bench_cluster rights
db=rights
psql_ -c "CREATE DATABASE $db"
pg_load_schema --bare -h 127.0.0.1 -p "$pgport" -U postgres -d "$db"
psql_ -d "$db" <<SQL
INSERT INTO "User" (id, name, email, password, role, suspended)
SELECT md5(i::text)::uuid::text, 'U' || i, 'u' || i || '@bench.local', 'x',
       (CASE WHEN i % 20000 = 0 THEN 'ADMIN' ELSE 'PASSENGER' END)::"UserRole", i % 1000 = 0
FROM generate_series(1, $users) i;
VACUUM ANALYZE "User";
SQL

measure() {  # label, number of subjects asked about
  local label=$1 asked=$2 times=() plan
  for ((r = 0; r < runs; r++)); do
    plan=$(psql_ -d "$db" -At <<SQL
SELECT '{' || coalesce(string_agg('"' || md5(i::text)::uuid::text || '"', ','), '') || '}' AS ids
FROM generate_series(1, $asked) i \gset
PREPARE snap(text[]) AS $statement;
EXPLAIN (ANALYZE, COSTS OFF) EXECUTE snap(:'ids');
SQL
)
    times+=("$(sed -n 's/^Execution Time: \([0-9.]*\) ms$/\1/p' <<<"$plan")")
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
  printf '%-28s %9s subjects  %8.1f ms   %s\n' "$label" "$asked" "$median" "$(sed -n 1p <<<"$plan")"
}

echo "rights snapshot statement, $users users, median of $runs runs"
for n in 0 2000 100000; do measure "tables alone" "$n"; done
pg_load_accelerators -h 127.0.0.1 -p "$pgport" -U postgres -d "$db"
psql_ -d "$db" -c 'ANALYZE "User"'
for n in 0 2000 100000; do measure "with accelerators.sql" "$n"; done
