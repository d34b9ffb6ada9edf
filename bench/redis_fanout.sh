#!/usr/bin/env bash
# Realtime rooms across processes: the time to deliver one "notification" to
# each of CLIENTS user rooms (WebSocket clients, one per room), in three set-ups
# of the service's realtime engine (bench/redis_fanout_server.cpp):
#   single        one process, no Redis; the emit happens where the clients are
#   single+redis  the same with REDIS_URL set (each emit is also published)
#   cross         the clients split over two processes, each process emitting
#                 to the rooms whose clients sit on the other one: every event
#                 crosses Redis
# Prints each round (events/s, p50, p99), the medians and the ratios
# cross/single (goal >= 0.5, p99 below 100 ms) and single+redis/single (goal >= 0.8).
#
#   bench/redis_fanout.sh       (CLIENTS=5000 ROUNDS=5)
#
# The server and client are bench_redis_fanout_server and
# bench_redis_fanout_client of BENCH_BUILD (build-release; bench/bench_build.sh).
# Loopback only; Redis (its own data folder, nothing persisted) and the
# servers are stopped at the end.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=bench/bench_build.sh
source bench/bench_build.sh
clients=${CLIENTS:-5000}
rounds=${ROUNDS:-5}

bench_build bench_redis_fanout_server bench_redis_fanout_client
ulimit -n "$(ulimit -Hn)"  # one descriptor per client on each side

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_listen() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

pids=()
work=$(mktemp -d)
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

redis_port=$(free_port)
mkdir -p "$work/redis"
redis-server --bind 127.0.0.1 --port "$redis_port" --dir "$work/redis" --save '' --appendonly no \
  --daemonize no --logfile "$work/redis.log" &
pids+=($!)
wait_listen "$redis_port"
redis_url=redis://127.0.0.1:$redis_port

server() {  # port [redis url]: starts one server in the background
  local port=$1
  if [[ $# -gt 1 ]]; then
    "$redis_fanout_server" --port "$port" --redis "$2" >/dev/null 2>>"$work/servers.log" &
  else
    "$redis_fanout_server" --port "$port" >/dev/null 2>>"$work/servers.log" &
  fi
  pids+=($!)
  wait_listen "$port"
}
stop_servers() {  # everything but Redis
  local p
  for p in "${pids[@]:1}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]:1}"; do wait "$p" 2>/dev/null || true; done
  pids=("${pids[0]}")
}
measure() {  # label ports [--cross 1]
  "$redis_fanout_client" --ports "$2" "${@:3}" --clients "$clients" --rounds "$rounds" \
    --label "$1" | tee -a "$work/results"
}

a=$(free_port)
server "$a"
measure single "$a"
stop_servers

a=$(free_port)
server "$a" "$redis_url"
sleep 0.5  # subscribed
measure single+redis "$a"
stop_servers

a=$(free_port) b=$(free_port)
server "$a" "$redis_url"
server "$b" "$redis_url"
sleep 0.5
measure cross "$a,$b" --cross 1
stop_servers

python3 - "$work/results" <<'PY'
import sys
res = {}
for line in open(sys.argv[1]):
    if line.startswith("RESULT "):
        parts = line.split()
        res[parts[1]] = {k: float(v) for k, v in (p.split("=") for p in parts[2:])}
s, r, c = res["single"], res["single+redis"], res["cross"]
print()
for name, v in (("single", s), ("single+redis", r), ("cross", c)):
    print("%-13s %8.0f events/s  p50 %6.1f ms  p99 %6.1f ms  (%d clients, %d failed)"
          % (name, v["rate_median"], v["p50_median_ms"], v["p99_median_ms"], v["clients"], v["failed"]))
print("cross / single        = %.2f (goal >= 0.5), cross p99 %.1f ms (goal < 100 ms)"
      % (c["rate_median"] / s["rate_median"], c["p99_median_ms"]))
print("single+redis / single = %.2f (goal >= 0.8)" % (r["rate_median"] / s["rate_median"]))
PY
