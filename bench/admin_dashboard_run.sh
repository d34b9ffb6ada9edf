#!/usr/bin/env bash
# Admin dashboard benchmark: GET /admin/dashboard at 2,000 rides, 500 vehicles
# and 300 cities (scale 1) and at ten times that (scale 10), next to psql
# running the very statements the service sent for one request.
#
#   bench/admin_dashboard_run.sh            (the service of BENCH_BUILD=build-release, or VELMIO_BIN)
#   BENCH_SCALES="1" BENCH_REQUESTS=10 bench/admin_dashboard_run.sh
#
# Everything runs on loopback in a private PostgreSQL cluster. For each scale:
#   1. one request through a service whose connections log every statement
#      (log_statement=all): the statements per request, and their text with
#      the parameters filled in;
#   2. BENCH_ROUNDS rounds, each of BENCH_REQUESTS sequential requests through
#      a service without that logging (curl's total time, the whole reply
#      read), then one psql run of the logged statements, every row fetched
#      and printed to /dev/null (BENCH_REPEAT passes over the statements in one
#      session, the time divided by BENCH_REPEAT). The route's figure is the
#      median of all its requests, psql's the median of its rounds.
# Prints one line per scale and the two ratios the route is held to:
#   route p50 / psql time of its statements             (goal: at most 2)
#   p50 at scale 10 / p50 at scale 1                     (goal: at most 12)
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
scales=${BENCH_SCALES:-"1 10"}
requests=${BENCH_REQUESTS:-5}
rounds=${BENCH_ROUNDS:-5}
repeat=${BENCH_REPEAT:-3}

bench_cluster dash shared_buffers=256MB max_connections=100
server_log="$work/pg/server.log"

token=$(/usr/bin/python3 -c 'import jwt, time
print(jwt.encode({"sub": "bench-admin", "email": "admin@bench.local", "role": "ADMIN",
                  "exp": int(time.time()) + 3600}, "bench", algorithm="HS256"))')

start_service() {  # database URL; sets port and service_pid
  port=$(pg_free_port)
  DATABASE_URL="$1" PORT=$port JWT_SECRET=bench "$bin" >"$work/service.out" 2>"$work/service.err" &
  service_pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
}
stop_service() {
  kill "$service_pid" 2>/dev/null || { echo "service stopped during the run:" >&2; tail -n 5 "$work/service.err" >&2; }
  wait "$service_pid" 2>/dev/null || true
  service_pid=
}
dashboard() {  # prints curl's total time in seconds
  curl -sf -o "$work/reply.json" -w '%{time_total}\n' -H "Authorization: Bearer $token" \
    "http://127.0.0.1:$port/admin/dashboard"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A p50 psqlms
for scale in $scales; do
  db="bench_dash_$scale"
  psql_ -c "CREATE DATABASE $db"
  psql_ -d "$db" -f schema/schema.sql >/dev/null
  echo "fill: scale $scale ..." >&2
  psql_ -d "$db" -v scale="$scale" -f bench/admin_dashboard_fill.sql >/dev/null
  bench_admin_row "$db"
  url="postgresql://postgres@127.0.0.1:$pgport/$db"

  # 1. Statements of one request, as the database received them.
  start_service "$url?options=-c%20log_statement%3Dall"
  dashboard >/dev/null  # warm-up: every pool connection that serves it is open
  from=$(($(wc -l <"$server_log") + 1))
  dashboard >/dev/null
  sleep 0.5
  tail -n +"$from" "$server_log" >"$work/statements.log"
  stop_service
  statements=$(/usr/bin/python3 bench/admin_dashboard_statements.py "$work/statements.log" "$work/statements.sql")

  # 2 and 3, in alternating rounds so that both sides see the same load on a
  # shared machine: the route (without statement logging), then psql.
  for _ in $(seq "$repeat"); do cat "$work/statements.sql"; done >"$work/repeated.sql"
  psql_ -d "$db" -A -t -o /dev/null -f "$work/repeated.sql"  # warm-up
  start_service "$url"
  dashboard >/dev/null
  dashboard >/dev/null
  bytes=$(stat -c %s "$work/reply.json")
  : >"$work/route.txt"
  : >"$work/psql.txt"
  for _ in $(seq "$rounds"); do
    for _ in $(seq "$requests"); do dashboard; done >>"$work/route.txt"
    t0=$(date +%s%N)
    psql_ -d "$db" -A -t -o /dev/null -f "$work/repeated.sql"
    echo $(( ($(date +%s%N) - t0) / repeat )) >>"$work/psql.txt"
  done
  stop_service
  p50[$scale]=$(median <"$work/route.txt" | awk '{ printf "%.1f", $1 * 1000 }')
  psqlms[$scale]=$(median <"$work/psql.txt" | awk '{ printf "%.1f", $1 / 1e6 }')

  printf 'scale %-3s GET /admin/dashboard: p50 %8.1f ms, %s statements, %s bytes | psql, same statements: %8.1f ms | ratio %.2f\n' \
    "$scale" "${p50[$scale]}" "$statements" "$bytes" "${psqlms[$scale]}" \
    "$(awk -v a="${p50[$scale]}" -v b="${psqlms[$scale]}" 'BEGIN { print a / b }')"
  psql_ -c "DROP DATABASE $db"
done

if [[ -n "${p50[1]:-}" && -n "${p50[10]:-}" ]]; then
  awk -v a="${p50[10]}" -v b="${p50[1]}" 'BEGIN { printf "p50 ratio scale 10 / scale 1: %.2f (goal <= 12)\n", a / b }'
fi
