#!/usr/bin/env bash
# Partner dashboard benchmark: GET /partners/dashboard for one partner at a
# base size and at ten times its points, chargers and sessions, next to the
# time psql takes for the same statements on the same data.
#
#   bench/partner_dashboard.sh       (the service of BENCH_BUILD=build-release, or VELMIO_BIN)
#   BENCH_SECONDS=5 bench/partner_dashboard.sh
#
# Base size: 40 points x 10 chargers x 5 sessions (400 chargers, 2,000
# sessions); the tenfold size has 400 points. Nine more partners of the same
# shape sit in the same tables. Everything runs on loopback: a private
# PostgreSQL cluster in a temporary folder, the service on a free port, wrk
# with one connection for the latency. Prints, per size:
#   statements per request (counted in the server log of a counting instance),
#   the route's p50 and the psql time of its statements (the summed \timing of
#   the four, results fetched and printed to /dev/null, median of
#   BENCH_REPEATS runs). The two are measured in BENCH_ROUNDS alternating
#   rounds, so both see the same machine; each figure is the median over the
#   rounds, the ratio the median of the per-round ratios. Then the two ratios
#   the route is held to:
#     p50 / psql statements time                   (goal: at most 2)
#     p50 at the tenfold size / p50 at base size   (goal: at most 12)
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
seconds=${BENCH_SECONDS:-5}
rounds=${BENCH_ROUNDS:-3}
repeats=${BENCH_REPEATS:-10}
points=${BENCH_POINTS:-40}
chargers=10 sessions=5 others=9

bench_cluster partner shared_buffers=256MB "log_line_prefix='%a '"
token=$(/usr/bin/python3 -c 'import jwt, time
print(jwt.encode({"sub": "u0", "email": "u0@bench.local", "role": "PARTNER",
                  "exp": int(time.time()) + 3600}, "bench", algorithm="HS256"))')

# start_service DB [URL query]: the service on a free port; sets port.
start_service() {
  local db=$1 query=${2:-}
  port=$(pg_free_port)
  DATABASE_URL="postgresql://postgres@127.0.0.1:$pgport/$db$query" PORT=$port JWT_SECRET=bench \
    "$bin" >"$work/service.out" 2>"$work/service.err" &
  service_pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
}
stop_service() {
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  service_pid=
}
dashboard() { curl -sf -H "Authorization: Bearer $token" "http://127.0.0.1:$port/partners/dashboard"; }

# The dashboard's statements as psql runs them, with the ids it would send.
psql_statements() {
  local db=$1
  {
    echo "SELECT coalesce(array_agg(id), '{}')::text AS points FROM \"PartnerPoint\" WHERE \"partnerProfileId\" = 'pr0' \\gset"
    echo "SELECT coalesce(array_agg(id), '{}')::text AS chargers FROM \"Charger\" WHERE \"pointId\" = ANY(:'points'::text[]) \\gset"
    echo '\o /dev/null'
    echo '\timing on'
    for ((r = 0; r < repeats; r++)); do
      echo "SELECT * FROM \"PartnerProfile\" WHERE \"userId\" = 'u0';"
      echo "SELECT * FROM \"PartnerPoint\" WHERE \"partnerProfileId\" = 'pr0';"
      echo "SELECT * FROM \"Charger\" WHERE \"pointId\" = ANY(:'points'::text[]);"
      echo "SELECT * FROM \"RechargeSession\" WHERE \"chargerId\" = ANY(:'chargers'::text[]);"
    done
  } | psql_ -d "$db" | awk '/^Time:/ { t[n++] = $2 } END { for (i = 0; i + 3 < n; i += 4) print t[i] + t[i+1] + t[i+2] + t[i+3] }' |
    median
}

median() {  # of the numbers on standard input, one a line
  sort -g | awk '{ s[NR] = $1 } END { printf "%.3f", NR == 0 ? 0 : (NR % 2) ? s[(NR + 1) / 2] : (s[NR / 2] + s[NR / 2 + 1]) / 2 }'
}

ms() {  # wrk latency text (850.00us, 1.20ms, 2.00s) in milliseconds
  awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000; printf "%.3f", n }'
}

declare -A p50 db_ms
sizes=("$points" "$((points * 10))")
for n in "${sizes[@]}"; do
  db="bench_$n"
  psql_ -c "CREATE DATABASE $db"
  pg_load_schema --bare -h 127.0.0.1 -p "$pgport" -U postgres -d "$db"
  psql_ -d "$db" -v others=$others -v points="$n" -v chargers=$chargers -v sessions=$sessions \
    -f bench/partner_dashboard_fill.sql >/dev/null

  # Statements per request: a counting instance whose connections log every
  # statement under their own application name.
  start_service "$db" "?application_name=velmio-count&options=-c%20log_statement%3Dall"
  requests=5
  before=$(grep -c '^velmio-count .*LOG:  \(statement\|execute\)' "$work/pg/server.log" || true)
  for ((i = 0; i < requests; i++)); do dashboard >/dev/null; done
  sleep 0.5
  after=$(grep -c '^velmio-count .*LOG:  \(statement\|execute\)' "$work/pg/server.log" || true)
  stop_service
  statements=$(( (after - before) / requests ))

  start_service "$db"
  summary=$(dashboard | /usr/bin/python3 -c 'import json, sys
m = json.load(sys.stdin)["metrics"]
print("%d points, %d chargers, %d sessions" % (m["totalPoints"], m["totalChargers"], m["totalSessions"]))' \
    2>/dev/null || echo "no reply")
  wrk -t1 -c1 -d2s -H "Authorization: Bearer $token" "http://127.0.0.1:$port/partners/dashboard" >/dev/null 2>&1 || true
  psql_statements "$db" >/dev/null  # warm-up
  : >"$work/p50-$n" && : >"$work/db-$n" && : >"$work/ratio-$n"
  errors=
  for ((r = 0; r < rounds; r++)); do
    wrk -t1 -c1 -d"${seconds}s" --timeout 30s --latency -H "Authorization: Bearer $token" \
      "http://127.0.0.1:$port/partners/dashboard" >"$work/wrk.txt" 2>&1 || true
    errors+=$(awk '/Non-2xx|Socket errors/' "$work/wrk.txt")
    route=$(ms "$(awk '$1 == "50%" { print $2 }' "$work/wrk.txt")")
    statements_ms=$(psql_statements "$db")
    echo "$route" >>"$work/p50-$n"
    echo "$statements_ms" >>"$work/db-$n"
    awk -v a="$route" -v b="$statements_ms" 'BEGIN { print (b > 0) ? a / b : 0 }' >>"$work/ratio-$n"
  done
  stop_service
  p50[$n]=$(median <"$work/p50-$n")
  db_ms[$n]=$(median <"$work/db-$n")
  printf 'points=%-4s (%s): %d statements/request  GET /partners/dashboard p50 %8.3f ms | psql, same statements: %8.3f ms | ratio %.2f (goal <= 2) %s\n' \
    "$n" "$summary" "$statements" "${p50[$n]}" "${db_ms[$n]}" "$(median <"$work/ratio-$n")" "$errors"
done
small=${sizes[0]} large=${sizes[1]}
printf 'p50 tenfold / p50 base: %.2f (goal <= 12)\n' \
  "$(awk -v a="${p50[$large]}" -v b="${p50[$small]}" 'BEGIN { print (b > 0) ? a / b : 0 }')"
