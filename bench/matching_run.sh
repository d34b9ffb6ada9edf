#!/usr/bin/env bash
# Match-search benchmark: GET /matching against pgbench running the candidate
# statement alone, at N = 10,000 and N = 1,000,000 open rides.
#
#   bench/matching_run.sh            (VELMIO_BIN=build-release/velmio by default)
#   BENCH_SIZES="10000" BENCH_SECONDS=10 bench/matching_run.sh
#
# Everything runs on loopback: a private PostgreSQL cluster in a temporary
# folder, the service on a free port, wrk and pgbench as clients. Each size
# takes its fill time plus 2 x BENCH_SECONDS of load. Prints one line per size
# and the two ratios the search is held to:
#   p50 at 1,000,000 rides / p50 at 10,000 rides          (goal: at most 3)
#   service req/s at 10,000 / pgbench tx/s at 10,000       (goal: at least 0.6)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=scripts/pg.sh
source scripts/pg.sh

bin=${VELMIO_BIN:-$root/build-release/velmio}
sizes=${BENCH_SIZES:-"10000 1000000"}
seconds=${BENCH_SECONDS:-15}
conns=${BENCH_CONNECTIONS:-8}
cluster=${BENCH_CLUSTER:-100}
[[ -x "$bin" ]] || { echo "no service binary at $bin (build it or set VELMIO_BIN)" >&2; exit 1; }

# The query: Gonzaga to Ponta da Praia (Santos), where the fill puts its cluster.
plat=-23.9680 plng=-46.3330 dlat=-23.9850 dlng=-46.3000
url="/matching?pickupLat=$plat&pickupLng=$plng&dropoffLat=$dlat&dropoffLng=$dlng"

work=$(mktemp -d /tmp/velmio-bench-match.XXXXXX)
chmod 755 "$work"  # the cluster owner must reach its folder inside
service_pid=
cleanup() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null || true
  pg_cluster_stop "$work/pg"
  rm -rf -- "$work"
}
trap cleanup EXIT

pgport=$(pg_free_port)
pg_cluster_start "$work/pg" "$pgport" fsync=off synchronous_commit=off full_page_writes=off \
  shared_buffers=256MB max_connections=100 >/dev/null
psql_() { psql -X -q -h 127.0.0.1 -p "$pgport" -U postgres -v ON_ERROR_STOP=1 "$@"; }

# The candidate statement exactly as the service sends it for this query
# (bounded form), with the box the service computes.
candidate_sql() {
  /usr/bin/python3 - "$plat" "$plng" "$dlat" "$dlng" <<'PY'
import math, sys
plat, plng, dlat, dlng = map(float, sys.argv[1:])
R, PI = 6371000.0, 3.141592653589793
def box(lat, lng):
    d = 3001 / R
    dl = d * 180 / PI
    dg = math.asin(math.sin(d) / math.cos(lat / (180 / PI))) * 180 / PI
    return lat - dl, lat + dl, lng - dg, lng + dg
o, e = box(plat, plng), box(dlat, dlng)
lo = "{%r,%r,%r,%r}" % (o[0], o[2], e[0], e[2])
hi = "{%r,%r,%r,%r}" % (o[1], o[3], e[1], e[3])
usual = ('r."originLat" BETWEEN -90 AND 90 AND r."originLng" BETWEEN -180 AND 180 AND '
         'r."destLat" BETWEEN -90 AND 90 AND r."destLng" BETWEEN -180 AND 180')
print('SELECT r.id, r."driverId", r."originName", r."originLat", r."originLng", r."destName", '
      'r."destLat", r."destLng", r.price, r."availableSeats", r."startTime", r.status, '
      'u.name, u.avatar, v.model, v.plate '
      'FROM "Ride" r JOIN LATERAL (SELECT id, name, avatar FROM "User" WHERE id = r."driverId" OFFSET 0) u ON true '
      'LEFT JOIN "Vehicle" v ON v."driverId" = u.id AND v.verified = true '
      "WHERE r.status = 'OPEN'::\"RideStatus\" AND r.\"startTime\" >= now() - interval '720 hours' "
      "AND ((cube(ARRAY[r.\"originLat\", r.\"originLng\", r.\"destLat\", r.\"destLng\"]) "
      "<@ cube('%s'::float8[], '%s'::float8[]) AND %s) OR NOT (%s));" % (lo, hi, usual, usual))
PY
}
candidate_sql >"$work/candidate.sql"

declare -A rps p50 p99 tps
ms() {  # wrk latency text (850.00us, 1.20ms, 2.00s) in milliseconds
  awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000; printf "%.3f", n }'
}

for n in $sizes; do
  db="bench_$n"
  psql_ -c "CREATE DATABASE $db"
  psql_ -d "$db" -f schema/schema.sql
  echo "fill: $n rides ..." >&2
  start=$(date +%s)
  psql_ -d "$db" -v n="$n" -v cluster="$cluster" -f bench/matching_fill.sql >/dev/null 2>&1
  echo "fill: done in $(( $(date +%s) - start )) s" >&2

  port=$(pg_free_port)
  DATABASE_URL="postgresql://postgres@127.0.0.1:$pgport/$db" PORT=$port JWT_SECRET=bench \
    "$bin" >"$work/service-$n.out" 2>"$work/service-$n.err" &
  service_pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
  sleep 1
  matches=$(curl -sf "http://127.0.0.1:$port$url" |
    /usr/bin/python3 -c 'import json,sys; print(len(json.load(sys.stdin)))' 2>/dev/null || echo "?")
  wrk -t2 -c"$conns" -d2s "http://127.0.0.1:$port$url" >/dev/null 2>&1 || true  # warm-up
  wrk -t2 -c"$conns" -d"${seconds}s" --latency "http://127.0.0.1:$port$url" >"$work/wrk-$n.txt" 2>&1 || true
  if ! kill "$service_pid" 2>/dev/null; then
    echo "service stopped during the run; its log:" >&2
    tail -n 5 "$work/service-$n.err" >&2
  fi
  wait "$service_pid" 2>/dev/null || true
  service_pid=

  rps[$n]=$(awk '/^Requests\/sec:/ { print $2 }' "$work/wrk-$n.txt")
  rps[$n]=${rps[$n]:-0}
  p50[$n]=$(ms "$(awk '$1 == "50%" { print $2 }' "$work/wrk-$n.txt")")
  p99[$n]=$(ms "$(awk '$1 == "99%" { print $2 }' "$work/wrk-$n.txt")")
  errors=$(awk '/Non-2xx|Socket errors/' "$work/wrk-$n.txt")

  pgbench -n -h 127.0.0.1 -p "$pgport" -U postgres -M extended -c "$conns" -j 2 -T 2 \
    -f "$work/candidate.sql" "$db" >/dev/null 2>&1
  pgbench -n -h 127.0.0.1 -p "$pgport" -U postgres -M extended -c "$conns" -j 2 -T "$seconds" \
    -f "$work/candidate.sql" "$db" >"$work/pgbench-$n.txt" 2>&1
  tps[$n]=$(awk '/^tps = / { print $3 }' "$work/pgbench-$n.txt")
  lat=$(awk '/^latency average/ { print $4 }' "$work/pgbench-$n.txt")
  printf 'N=%-8s results=%-4s GET /matching: %8.1f req/s  p50 %7.3f ms  p99 %7.3f ms | pgbench candidate statement: %8.1f tx/s  avg %s ms %s\n' \
    "$n" "$matches" "${rps[$n]}" "${p50[$n]}" "${p99[$n]}" "${tps[$n]}" "$lat" "$errors"
  psql_ -c "DROP DATABASE $db"
done

if [[ -n "${p50[10000]:-}" && -n "${p50[1000000]:-}" ]]; then
  awk -v a="${p50[1000000]}" -v b="${p50[10000]}" \
    'BEGIN { printf "p50 ratio 1,000,000 / 10,000: %.2f (goal <= 3)\n", a / b }'
fi
if [[ -n "${rps[10000]:-}" ]]; then
  awk -v a="${rps[10000]}" -v b="${tps[10000]}" \
    'BEGIN { printf "req/s ratio service / pgbench at 10,000: %.2f (goal >= 0.6)\n", a / b }'
fi
