#!/usr/bin/env bash
# GET /health throughput of the release binary next to nginx answering the same
# fixed reply, both on loopback under the same wrk load:
#   bench/health.sh            (DURATION=10s CONNECTIONS=64 THREADS=2 ROUNDS=3)
#   NGINX_ACCESS_LOG=1 bench/health.sh
#                              nginx also writes one access-log line per request
#                              (unbuffered, to /dev/null), as the service does
# Each round loads velmio, then nginx; the rounds alternate so that both sides
# see the same machine, and the median of the per-round ratios is the figure.
# Runs the service of BENCH_BUILD (build-release by default; bench/bench_build.sh
# builds it when it is not current). The service gets a database URL that
# points nowhere: /health never touches the database.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

duration=${DURATION:-10s}
rounds=${ROUNDS:-3}
connections=${CONNECTIONS:-64}
threads=${THREADS:-2}
body='{"service":"velmio-api","status":"healthy"}'
access_log=off
[[ "${NGINX_ACCESS_LOG:-0}" == 1 ]] && access_log=/dev/null

# shellcheck source=bench/bench_build.sh
source bench/bench_build.sh
bench_build velmio

free_port() {
  /usr/bin/python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

tmp=$(mktemp -d /tmp/velmio-bench.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf -- "$tmp"
}
trap cleanup EXIT

wait_for() {
  local i
  for ((i = 0; i < 100; i++)); do
    curl -fsS -o /dev/null "http://127.0.0.1:$1/health" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "bench: nothing answers on port $1" >&2
  return 1
}

ours=$(free_port)
PORT=$ours DATABASE_URL="postgresql://bench:bench@127.0.0.1:$(free_port)/none" \
  JWT_SECRET=bench-only-signing-key "$velmio" >/dev/null 2>"$tmp/velmio.err" </dev/null &
pids+=($!)

theirs=$(free_port)
mkdir -p "$tmp/nginx"
cat >"$tmp/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log $access_log;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server {
    listen 127.0.0.1:$theirs;
    default_type application/json;
    location = /health { return 200 '$body\n'; }
  }
}
CONF
nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' 2>"$tmp/nginx/stderr" &
pids+=($!)

wait_for "$ours"
wait_for "$theirs"
for port in "$ours" "$theirs"; do
  got=$(curl -fsS "http://127.0.0.1:$port/health")
  [[ "$got" == "$body" ]] || { echo "bench: unexpected reply on $port: $got" >&2; exit 1; }
done

run_wrk() {
  wrk -t"$threads" -c"$connections" -d"$duration" --latency "http://127.0.0.1:$1/health"
}

rps() { awk '/^Requests\/sec:/ {print $2}' "$1"; }
lat() { awk '/^    Latency/ {print $2; exit}' "$1"; }
p99() { awk '/^ +99%/ {print $2; exit}' "$1"; }
errors() { awk '/Non-2xx|Socket errors/ {print; found=1} END {if (!found) print "none"}' "$1"; }
line() {
  printf '%-8s %12s req/s  avg %-9s p99 %-9s errors: %s\n' \
    "$1" "$(rps "$2")" "$(lat "$2")" "$(p99 "$2")" "$(errors "$2")"
}

ratios=()
summary=""
for ((r = 1; r <= rounds; r++)); do
  echo "== round $r: velmio (port $ours)"
  run_wrk "$ours" | tee "$tmp/ours.txt"
  echo "== round $r: nginx (port $theirs)"
  run_wrk "$theirs" | tee "$tmp/theirs.txt"
  ratio=$(awk -v a="$(rps "$tmp/ours.txt")" -v b="$(rps "$tmp/theirs.txt")" 'BEGIN { printf "%.2f", a / b }')
  ratios+=("$ratio")
  summary+="round $r"$'\n'"$(line velmio "$tmp/ours.txt")"$'\n'"$(line nginx "$tmp/theirs.txt")"$'\n'"ratio velmio/nginx: $ratio"$'\n'
done

echo
echo "== GET /health, wrk -t$threads -c$connections -d$duration, $rounds rounds (nginx access_log $access_log)"
printf '%s' "$summary"
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
echo "median ratio velmio/nginx: $median"
