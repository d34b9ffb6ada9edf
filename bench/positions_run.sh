#!/usr/bin/env bash
# Live-position benchmark: POST /positions/update from 2,000 signed-in users
# (wrk, bench/positions.lua rotating users and tokens) next to pgbench running
# the same upsert statement alone on the same database; then a paced run near
# 2,000 updates per second for the latency under a steady load.
#
#   bench/positions_run.sh          (the service of BENCH_BUILD=build-release, or VELMIO_BIN)
#   BENCH_SECONDS=10 ROUNDS=3 BENCH_CONNECTIONS=32 bench/positions_run.sh
#
# Everything runs on loopback: a private PostgreSQL cluster in a temporary
# folder, the service on a free port, wrk and pgbench as clients. The wrk and
# pgbench runs alternate for ROUNDS rounds and the median ratio is reported.
# Pacing: wrk has no fixed-rate mode, so each of PACED_CONNECTIONS connections
# waits PACED_DELAY_MS between a reply and its next request (bench/positions.lua);
# the script prints the rate this gave next to its p50/p99.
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
users=${BENCH_USERS:-2000}
seconds=${BENCH_SECONDS:-10}
rounds=${ROUNDS:-3}
conns=${BENCH_CONNECTIONS:-32}        # wrk connections and pgbench clients
paced_conns=${PACED_CONNECTIONS:-22}
paced_delay=${PACED_DELAY_MS:-9}      # about 2,000 updates/s at 22 connections

bench_cluster pos shared_buffers=256MB max_connections=100
db=bench_positions
psql_ -c "CREATE DATABASE $db"
psql_ -d "$db" -f schema/schema.sql >/dev/null
secret=bench-only-signing-key
bench_drivers "$db" "$users" "$secret" >"$work/users.txt"

port=$(pg_free_port)
DATABASE_URL="postgresql://postgres@127.0.0.1:$pgport/$db" PORT=$port JWT_SECRET=$secret \
  "$bin" >"$work/service.out" 2>"$work/service.err" &
service_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
read -r uid token < "$work/users.txt"
check=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d "{\"userId\":\"$uid\",\"lat\":-23.55,\"lng\":-46.63}" "http://127.0.0.1:$port/positions/update")
[[ "$check" == 200 ]] || { echo "POST /positions/update answered $check" >&2; exit 1; }

ms() {  # wrk latency text (850.00us, 1.20ms, 2.00s) in milliseconds
  awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000; printf "%.3f", n }'
}
run_wrk() {  # OUT CONNECTIONS SECONDS [DELAY_MS]
  wrk -t2 -c"$2" -d"$3s" --latency -s bench/positions.lua "http://127.0.0.1:$port" -- "$work/users.txt" "${4:-0}" \
    >"$1" 2>&1 || true
}
summary() {  # wrk output file
  local rps p50 p99 errors
  rps=$(awk '/^Requests\/sec:/ { print $2 }' "$1")
  p50=$(ms "$(awk '$1 == "50%" { print $2 }' "$1")")
  p99=$(ms "$(awk '$1 == "99%" { print $2 }' "$1")")
  errors=$(awk '/Non-2xx|Socket errors/ { printf " %s", $0 }' "$1")
  printf '%9.1f req/s  p50 %7.3f ms  p99 %7.3f ms%s' "${rps:-0}" "$p50" "$p99" "$errors"
}

bench_pg() {  # OUT SECONDS
  pgbench -n -h 127.0.0.1 -p "$pgport" -U postgres -M extended -c "$conns" -j 2 -T "$2" -D users="$users" \
    -f bench/positions_upsert.sql "$db" >"$1" 2>&1
}

# Alternating rounds, so that both sides see the same machine; the median of
# the per-round ratios is the figure.
run_wrk "$work/warm.txt" "$conns" 2
bench_pg "$work/pg-warm.txt" 2
ratios=()
report=""
for ((r = 1; r <= rounds; r++)); do
  run_wrk "$work/wrk-$r.txt" "$conns" "$seconds"
  bench_pg "$work/pgbench-$r.txt" "$seconds"
  rps=$(awk '/^Requests\/sec:/ { print $2 }' "$work/wrk-$r.txt")
  tps=$(awk '/^tps = / { print $3 }' "$work/pgbench-$r.txt")
  pg_lat=$(awk '/^latency average/ { print $4 }' "$work/pgbench-$r.txt")
  ratio=$(awk -v a="${rps:-0}" -v b="${tps:-1}" 'BEGIN { printf "%.2f", a / b }')
  ratios+=("$ratio")
  report+="round $r  POST /positions/update wrk -t2 -c$conns: $(summary "$work/wrk-$r.txt")"$'\n'
  report+="$(printf 'round %d  pgbench same upsert -c%s -j2:     %9.1f tx/s   avg %s ms   ratio %s' \
    "$r" "$conns" "${tps:-0}" "$pg_lat" "$ratio")"$'\n'
done
run_wrk "$work/paced.txt" "$paced_conns" "$seconds" "$paced_delay"
kill "$service_pid" 2>/dev/null || echo "service stopped during the run: $(tail -n 3 "$work/service.err")" >&2
wait "$service_pid" 2>/dev/null || true
service_pid=
rows=$(psql_ -d "$db" -At -c 'SELECT count(*) FROM "UserPosition"')

echo "positions: $users users, $rows position rows, ${seconds}s per run, $rounds rounds"
printf '%s' "$report"
median=$(printf '%s\n' "${ratios[@]}" | sort -n |
  awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
echo "median ratio service / pgbench: $median (goal >= 0.8)"
echo "paced: $paced_conns connections, ${paced_delay} ms between a reply and the next request:"
echo "POST /positions/update  $(summary "$work/paced.txt")  (goal: p99 < 20 ms at 2,000 updates/s)"
