#!/usr/bin/env bash
# What serving metrics costs: GET /health and POST /positions/update (the loads
# of bench/health.sh and bench/positions_run.sh) on two processes of the
# release binary, one without METRICS_PORT ("plain") and one with it
# ("metrics", scraped for /metrics and /ready every SCRAPE_SECONDS meanwhile).
#
#   bench/metrics_cost.sh     (SECONDS_PER_RUN=8 ROUNDS=4 CONNECTIONS=64 POS_CONNECTIONS=32)
#
# Both processes run at once on the same database; each run loads one of them
# alone, and each round alternates which goes first (plain, metrics, then
# metrics, plain), so both see the same machine. Prints every run, the
# per-round ratios metrics/plain and their medians (goal: >= 0.97).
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
seconds=${SECONDS_PER_RUN:-8}
rounds=${ROUNDS:-4}
conns=${CONNECTIONS:-64}
pos_conns=${POS_CONNECTIONS:-32}
users=${BENCH_USERS:-2000}
scrape=${SCRAPE_SECONDS:-1}

bench_cluster metrics shared_buffers=256MB max_connections=100
db=bench_metrics
psql_ -c "CREATE DATABASE $db"
psql_ -d "$db" -f schema/schema.sql >/dev/null
secret=bench-only-signing-key
bench_drivers "$db" "$users" "$secret" >"$work/users.txt"

pids=()
stop_all() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  bench_cleanup
}
trap stop_all EXIT

plain_port=$(pg_free_port)
metrics_port=$(pg_free_port)
admin_port=$(pg_free_port)
url="postgresql://postgres@127.0.0.1:$pgport/$db"
DATABASE_URL=$url PORT=$plain_port JWT_SECRET=$secret "$bin" >/dev/null 2>"$work/plain.err" </dev/null &
pids+=($!)
DATABASE_URL=$url PORT=$metrics_port METRICS_PORT=$admin_port JWT_SECRET=$secret "$bin" >/dev/null \
  2>"$work/metrics.err" </dev/null &
pids+=($!)
for port in "$plain_port" "$metrics_port" "$admin_port"; do
  path=/health
  [[ $port == "$admin_port" ]] && path=/live
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port$path" >/dev/null && break; sleep 0.1; done
  curl -sf "http://127.0.0.1:$port$path" >/dev/null || { echo "nothing answers on $port" >&2; exit 1; }
done

# A scraper of the metrics process while it is loaded, as Prometheus and the
# balancers' probes would be.
scraper() {
  while sleep "$scrape"; do
    curl -sf -o /dev/null "http://127.0.0.1:$admin_port/metrics" || true
    curl -sf -o /dev/null "http://127.0.0.1:$admin_port/ready" || true
  done
}

rps() { awk '/^Requests\/sec:/ { print $2 }' "$1"; }
p99() { awk '$1 == "99%" { print $2; exit }' "$1"; }
errors() { awk '/Non-2xx|Socket errors/ { printf " %s", $0 }' "$1"; }

run() {  # KIND(health|positions) WHICH(plain|metrics) OUT [SECONDS]
  local port=$plain_port scraper_pid= secs=${4:-$seconds}
  if [[ $2 == metrics ]]; then
    port=$metrics_port
    scraper &
    scraper_pid=$!
  fi
  if [[ $1 == health ]]; then
    wrk -t2 -c"$conns" -d"${secs}s" --latency "http://127.0.0.1:$port/health" >"$3" 2>&1 || true
  else
    wrk -t2 -c"$pos_conns" -d"${secs}s" --latency -s bench/positions.lua "http://127.0.0.1:$port" \
      -- "$work/users.txt" 0 >"$3" 2>&1 || true
  fi
  if [[ -n $scraper_pid ]]; then
    kill "$scraper_pid" 2>/dev/null || true
    wait "$scraper_pid" 2>/dev/null || true
  fi
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Warm both processes (connections to the database, the positions rows).
for which in plain metrics; do run positions "$which" "$work/warm.txt" 2; run health "$which" "$work/warm.txt" 2; done
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

report=""
declare -A ratios=([health]="" [positions]="")
for ((r = 1; r <= rounds; r++)); do
  order=(plain metrics)
  ((r % 2 == 0)) && order=(metrics plain)
  for kind in health positions; do
    for which in "${order[@]}"; do run "$kind" "$which" "$work/$kind-$which-$r.txt"; done
    a=$(rps "$work/$kind-metrics-$r.txt")
    b=$(rps "$work/$kind-plain-$r.txt")
    ratio=$(awk -v a="${a:-0}" -v b="${b:-1}" 'BEGIN { printf "%.3f", a / b }')
    ratios[$kind]+="$ratio "
    report+=$(printf 'round %d %-9s plain %10.1f req/s p99 %-8s  metrics %10.1f req/s p99 %-8s  ratio %s%s%s' \
      "$r" "$kind" "${b:-0}" "$(p99 "$work/$kind-plain-$r.txt")" "${a:-0}" "$(p99 "$work/$kind-metrics-$r.txt")" \
      "$ratio" "$(errors "$work/$kind-plain-$r.txt")" "$(errors "$work/$kind-metrics-$r.txt")")$'\n'
  done
done

echo "metrics cost: ${seconds}s per run, $rounds rounds; GET /health wrk -t2 -c$conns;" \
  "POST /positions/update wrk -t2 -c$pos_conns ($users users); metrics side scraped every ${scrape}s"
echo "load average before: $load_before"
printf '%s' "$report"
for kind in health positions; do
  echo "median ratio metrics/plain, $kind: $(printf '%s\n' ${ratios[$kind]} | median) (goal >= 0.97)"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
