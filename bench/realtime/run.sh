#!/usr/bin/env bash
# Realtime benchmark: the same load of WebSocket clients on our engine (the
# conformance server in bench mode: /chat, a room per user) and on a minimal
# npm socket.io@4 server with the same settings. Prints, for each, resident
# memory per connection and the time to deliver one event to every user room
# (events per second, p50 and p99 latency), then our/npm ratios.
#
#   bench/realtime/run.sh            (CLIENTS=5000 ROUNDS=5)
#
# Our server and the load client are conformance_server and
# bench_rt_load_client of BENCH_BUILD (build-release; bench/bench_build.sh).
# The test build (BENCH_BUILD=build) is compiled without optimisation: its
# rates are a fraction of the service's.
#
# Loopback only; both servers are stopped at the end.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
# shellcheck source=bench/bench_build.sh
source bench/bench_build.sh
clients=${CLIENTS:-5000}
rounds=${ROUNDS:-5}

bench_build conformance_server bench_rt_load_client
(cd "$root/bench/realtime" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
ulimit -n "$(ulimit -Hn)"  # each process holds one descriptor per client

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_listen() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "server on port $1 did not start" >&2
  return 1
}

server_pid=""
trap '[[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true' EXIT

run_one() {  # label, then the server command
  local label=$1 port
  shift
  port=$(free_port)
  "$@" "$port" >/dev/null 2>&1 &
  server_pid=$!
  wait_listen "$port"
  "$rt_load_client" --port "$port" --pid "$server_pid" --clients "$clients" --rounds "$rounds" \
    --label "$label" | tee "/tmp/rt-bench-$label.txt"
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# exec: the background job's pid is the server's own, for the memory figures.
ours() { exec "$conformance_server" --mode bench --threads 2 --port "$1"; }
npm_server() { exec node "$root/bench/realtime/npm_server.js" "$1"; }

run_one velmio ours
run_one npm-socket.io npm_server

python3 - <<'PY'
import re
def result(label):
    line = [l for l in open("/tmp/rt-bench-%s.txt" % label) if l.startswith("RESULT")][-1]
    return dict(kv.split("=") for kv in line.split()[2:])
a, b = result("velmio"), result("npm-socket.io")
print("\n%-16s %12s %14s %10s %10s" % ("server", "bytes/conn", "events/s", "p50 ms", "p99 ms"))
for name, r in (("velmio", a), ("npm socket.io", b)):
    print("%-16s %12s %14s %10s %10s" % (name, r["bytes_per_conn"], r["rate_median"], r["p50_median_ms"], r["p99_median_ms"]))
mem = float(a["bytes_per_conn"]) / float(b["bytes_per_conn"])
rate = float(a["rate_median"]) / float(b["rate_median"])
print("\nmemory per connection: velmio/npm = %.2f (target <= 0.50)" % mem)
print("delivery rate:         velmio/npm = %.2f (target >= 2.00)" % rate)
PY
