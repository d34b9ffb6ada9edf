#!/usr/bin/env bash
# The in-process benchmarks, one after the other, each next to its yardstick:
#   json_write         the reply writer on JSON_ROWS ride-like rows, JSON_ROUNDS
#                      times, next to nlohmann::json::dump of the same data
#   body_decode        one BODY_MB MB body of zeros per shape (junk, tags, map,
#                      strings): decode time and peak resident memory
#   http_metrics_cost  counting one request (METRICS_REQUESTS per case) next
#                      to one steady_clock read
#   db_pool            POOL_STATEMENTS SELECTs through the pool from 64
#                      coroutines next to one blocking libpq connection, on a
#                      private PostgreSQL cluster
#
#   bench/micro.sh     (JSON_ROWS=1000 JSON_ROUNDS=200 BODY_MB=10.4
#                       METRICS_REQUESTS=20000000 POOL_STATEMENTS=20000)
#
# The programs are bench_* targets of BENCH_BUILD (build-release;
# bench/bench_build.sh).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=scripts/pg.sh
source scripts/pg.sh
# shellcheck source=bench/bench_cluster.sh
source bench/bench_cluster.sh
# shellcheck source=bench/bench_build.sh
source bench/bench_build.sh

json_rows=${JSON_ROWS:-1000}
json_rounds=${JSON_ROUNDS:-200}
body_mb=${BODY_MB:-10.4}
metrics_requests=${METRICS_REQUESTS:-20000000}
pool_statements=${POOL_STATEMENTS:-20000}

bench_build bench_json_write bench_body_decode bench_http_metrics_cost bench_db_pool

echo "== json_write: $json_rows rows, $json_rounds rounds"
"$json_write" "$json_rows" "$json_rounds"
for shape in junk tags map strings; do
  echo "== body_decode $shape: $body_mb MB"
  "$body_decode" "$shape" "$body_mb"
done
echo "== http_metrics_cost: $metrics_requests requests per case"
"$http_metrics_cost" "$metrics_requests"

bench_cluster micro max_connections=100
echo "== db_pool: $pool_statements statements, 64 coroutines"
"$db_pool" "postgresql://postgres@127.0.0.1:$pgport/postgres" 64 "$pool_statements"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
