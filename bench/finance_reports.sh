#!/usr/bin/env bash
# Finance report benchmark: GET /admin/finance and /admin/finance/revenue-by-day
# next to psql running the same aggregate statements alone, at N = 10,000 and
# N = 1,000,000 completed rides spread over 3 years.
#
#   bench/finance_reports.sh         (the service of BENCH_BUILD=build-release, or VELMIO_BIN)
#   BENCH_SIZES="10000 100000" BENCH_SECONDS=10 bench/finance_reports.sh
#
# One client connection on each side, so p50 is the time of one report, not
# of a queue. The machine may be busy with other work, so the two sides are
# measured in alternation (one request, then one run of the statements by a
# psql session that stays connected; bench/finance_reports_measure.py) for
# BENCH_SECONDS per route. Prints per size and route the service's p50 and
# p99, the statements' p50 and the ratio route / statements (goal at
# 1,000,000: at most 1.5).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=scripts/pg.sh
source scripts/pg.sh
# shellcheck source=bench/bench_cluster.sh
source bench/bench_cluster.sh
# shellcheck source=bench/bench_build.sh
source bench/bench_build.sh

bench_build velmio
bin=$velmio
sizes=${BENCH_SIZES:-"10000 1000000"}
seconds=${BENCH_SECONDS:-15}

bench_cluster finance shared_buffers=256MB max_connections=100

secret=bench-finance-secret
token=$(/usr/bin/python3 -c 'import jwt, sys, time
print(jwt.encode({"sub": "bench-admin", "email": "admin@bench.local", "role": "ADMIN",
                  "exp": int(time.time()) + 86400}, sys.argv[1], algorithm="HS256"))' "$secret")

# The statements each route sends, with the parameter the service computes
# (the cut-off 30 days back) written in.
overview_sql() {
  cat <<SQL
SELECT count(*) FILTER (WHERE status = 'COMPLETED') AS completed, sum(price::text::numeric) FILTER (WHERE status = 'COMPLETED') AS revenue, count(*) FILTER (WHERE status = 'COMPLETED' AND "createdAt" > now() - interval '720 hours') AS "monthRides", sum(price::text::numeric) FILTER (WHERE status = 'COMPLETED' AND "createdAt" > now() - interval '720 hours') AS "monthRevenue", count(*) FILTER (WHERE status = 'OPEN') AS open, count(*) AS total FROM "Ride";
SELECT EXISTS (SELECT 1 FROM "CommissionRule");
SELECT count(*) AS n FROM "Booking" WHERE status = 'REQUESTED';
SQL
}
by_day_sql() {
  cat <<'SQL'
SELECT to_char(("createdAt" AT TIME ZONE 'UTC')::date, 'YYYY-MM-DD') AS date, count(*) AS n, sum(price::text::numeric) AS total FROM "Ride" WHERE status = 'COMPLETED' GROUP BY ("createdAt" AT TIME ZONE 'UTC')::date;
SQL
}

for n in $sizes; do
  db="bench_finance_$n"
  psql_ -c "CREATE DATABASE $db"
  psql_ -d "$db" -f schema/schema.sql >/dev/null
  echo "fill: $n completed rides ..." >&2
  start=$(date +%s)
  psql_ -d "$db" -v n="$n" -f bench/finance_fill.sql >/dev/null
  bench_admin_row "$db"
  echo "fill: done in $(( $(date +%s) - start )) s" >&2

  port=$(pg_free_port)
  DATABASE_URL="postgresql://postgres@127.0.0.1:$pgport/$db" PORT=$port JWT_SECRET=$secret \
    "$bin" >/dev/null 2>"$work/service-$n.err" &
  service_pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
  # The first overview creates the default commission rule; later ones only check it.
  curl -sf -H "Authorization: Bearer $token" "http://127.0.0.1:$port/admin/finance" >"$work/overview.json"
  days=$(curl -sf -H "Authorization: Bearer $token" "http://127.0.0.1:$port/admin/finance/revenue-by-day" |
    /usr/bin/python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')
  echo "overview: $(cat "$work/overview.json"); days: $days" >&2

  overview_sql >"$work/overview.sql"
  by_day_sql >"$work/by_day.sql"
  for route in /admin/finance /admin/finance/revenue-by-day; do
    if [[ $route == /admin/finance ]]; then file=$work/overview.sql; else file=$work/by_day.sql; fi
    read -r p50 p99 bare samples < <(/usr/bin/python3 bench/finance_reports_measure.py "$port" "$token" \
      "-h 127.0.0.1 -p $pgport -U postgres -d $db" "$route" "$file" "$seconds")
    printf 'N=%-8s GET %-30s p50 %9.3f ms  p99 %9.3f ms | statements alone p50 %9.3f ms | ratio %.2f (%s samples each)\n' \
      "$n" "$route" "$p50" "$p99" "$bare" "$(awk -v a="$p50" -v b="$bare" 'BEGIN { print a / b }')" "$samples"
  done

  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  service_pid=
  psql_ -c "DROP DATABASE $db"
done
