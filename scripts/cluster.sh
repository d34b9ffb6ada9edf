#!/usr/bin/env bash
# Several service processes on this machine, behind one address:
#   scripts/cluster.sh [N]        N service processes (default 2)
#
# Starts, all on 127.0.0.1 and all stopped together on Ctrl-C or SIGTERM:
#   - Redis (Debian redis-server) on REDIS_PORT (6390), data folder
#     $CLUSTER_DIR/redis, nothing persisted: it only carries room emits
#   - N service processes on BASE_PORT, BASE_PORT+1, ... (4001...), each with
#     REDIS_URL pointing at that Redis, so realtime rooms span all of them
#   - nginx (Debian) on LB_PORT (4000): /socket.io/ sticky per client (the
#     cookie velmio_node, set by nginx on the first reply, names the process;
#     a client without it, or whose process is down, goes to another one),
#     WebSocket upgrades passed through; every other path round-robin.
# Then prints "cluster: ready" and waits.
#
# Rolling restart, while the cluster runs:
#   scripts/cluster.sh restart [PORT...]    (same CLUSTER_DIR)
# stops each service process (or those on the PORTs given) in turn with SIGTERM (it refuses new
# connections, which nginx then sends to another process, answers what it
# has read, closes its realtime sessions so their clients reconnect to
# another process, and exits 0), starts it again, waits until it answers
# /health, pauses ROLLING_PAUSE_SECONDS (default 2, for the clients to
# settle) and goes on to the next. It prints one line per process, then
# "rolling restart done". SIGHUP to the cluster script does the same.
#
# DATABASE_URL and JWT_SECRET are passed to the service processes (defaults:
# the development database of scripts/run.sh, which must be running, and its
# key in .local/jwt-secret). VELMIO_BIN: the binary (default
# build-release/velmio, built when missing). CLUSTER_DIR: where the
# configuration and logs go (default .local/cluster).
# REPLICAS=N: N streaming replicas of that database, given to every process
# as DATABASE_REPLICA_URLS (see scripts/cluster_replicas.sh).
# HA=1: the database is a cluster of its own that survives losing its
# primary, started first and stopped with the rest: etcd and three
# PostgreSQL servers under Patroni in $CLUSTER_DIR/ha (scripts/ha.sh, whose
# HA_* settings apply), our schema loaded through the leader, and every
# process given all three servers in one DATABASE_URL with
# target_session_attrs=read-write (docs/failover.md).
# Per-client limits at nginx (each client by its address): CLIENT_CONNECTIONS
# connections at once (default 256; also each process's
# MAX_CONNECTIONS_PER_ADDRESS), CLIENT_RATE requests a second (default 100,
# bursts of twice that), CLIENT_AUTH_RATE requests a second to /auth/
# (default 5, bursts of 20). Load tests from one address raise them.
#   scripts/cluster.sh nginx-conf N   only prints the nginx configuration
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
redis_port=${REDIS_PORT:-6390}
base_port=${BASE_PORT:-4001}
lb_port=${LB_PORT:-4000}
client_connections=${CLIENT_CONNECTIONS:-256}
client_rate=${CLIENT_RATE:-100}
client_auth_rate=${CLIENT_AUTH_RATE:-5}

# nginx.conf for n processes from base_port on, listening on lb_port.
#
# Retries: a process that is stopping refuses connections, and nginx passes
# the request on to the next process (proxy_next_upstream error timeout; a
# request whose connect was refused was never sent, so this holds for POST
# too). non_idempotent is left out: a POST that was sent and whose
# connection then failed may have been carried out, and retrying it could
# book or pay twice. max_fails=1 fail_timeout=2s keeps a stopped process out
# of the rotation for 2 s after a refused connect instead of trying it first
# every time. Kept-alive connections to the processes are closed by nginx
# after 1 s idle (keepalive_timeout), below the 2 s a stopping process still
# gives a connection between requests (SHUTDOWN_IDLE_GRACE_MS): nginx never
# sends a request on a connection the process is closing.
#
# Per-client limits: behind nginx every request reaches a process from
# nginx's own address, so the processes' caps per address would count all
# clients as one. nginx caps each client by its own address instead
# (limit_conn: connections at once; limit_req: requests a second, stricter
# for /auth/, where every request costs a password hash) and passes the
# address on in X-Forwarded-For; the processes trust it from 127.0.0.1
# (TRUSTED_PROXIES) for their per-client limits and request log. A client
# over a limit gets 503 from nginx without reaching a process.
nginx_conf() {
  local n=$1 dir=$2 i j
  cat <<CONF
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/nginx-error.log warn;
events { worker_connections 16384; }
http {
  access_log off;
  client_body_temp_path $dir/nginx-tmp;
  proxy_temp_path $dir/nginx-tmp;
  fastcgi_temp_path $dir/nginx-tmp;
  uwsgi_temp_path $dir/nginx-tmp;
  scgi_temp_path $dir/nginx-tmp;
  client_max_body_size 2m;
  limit_conn_zone \$binary_remote_addr zone=velmio_conn:10m;
  limit_req_zone \$binary_remote_addr zone=velmio_req:10m rate=${client_rate}r/s;
  limit_req_zone \$binary_remote_addr zone=velmio_auth:10m rate=${client_auth_rate}r/s;
  limit_conn velmio_conn $client_connections;
  limit_req zone=velmio_req burst=$((2 * client_rate)) nodelay;
  limit_conn_log_level warn;
  limit_req_log_level warn;

  upstream velmio_all {
CONF
  for ((i = 0; i < n; i++)); do echo "    server 127.0.0.1:$((base_port + i)) max_fails=1 fail_timeout=2s;"; done
  echo "    keepalive 32;"
  echo "    keepalive_timeout 1s;"
  echo "  }"
  # One group per process, the others as backups: a realtime client stays on
  # its process and moves on only when that one is down.
  for ((i = 0; i < n; i++)); do
    echo "  upstream velmio_$((i + 1)) {"
    echo "    server 127.0.0.1:$((base_port + i)) max_fails=1 fail_timeout=2s;"
    for ((j = 0; j < n; j++)); do
      ((j == i)) || echo "    server 127.0.0.1:$((base_port + j)) backup max_fails=1 fail_timeout=2s;"
    done
    echo "  }"
  done
  echo '  map $cookie_velmio_node $velmio_realtime {'
  for ((i = 0; i < n; i++)); do echo "    \"$((i + 1))\" velmio_$((i + 1));"; done
  echo '    default velmio_all;'
  echo '  }'
  # The process that answered (the last one tried, after a failover).
  echo '  map $upstream_addr $velmio_answered {'
  for ((i = 0; i < n; i++)); do echo "    \"~127\\.0\\.0\\.1:$((base_port + i))\$\" $((i + 1));"; done
  echo '    default "";'
  echo '  }'
  cat <<'CONF'
  map $http_upgrade $velmio_connection {
    default upgrade;
    '' '';
  }
CONF
  cat <<CONF
  server {
    listen 127.0.0.1:$lb_port;
    proxy_http_version 1.1;
    proxy_connect_timeout 2s;
    proxy_next_upstream error timeout;
    proxy_next_upstream_tries $n;
    proxy_next_upstream_timeout 10s;
    proxy_set_header Host \$host;
    proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;

    location /socket.io/ {
      proxy_pass http://\$velmio_realtime;
      # A stopping process answers a new realtime session 503: another one takes it.
      proxy_next_upstream error timeout http_503;
      proxy_set_header Upgrade \$http_upgrade;
      proxy_set_header Connection \$velmio_connection;
      proxy_buffering off;
      proxy_read_timeout 90s;
      proxy_send_timeout 90s;
      add_header Set-Cookie "velmio_node=\$velmio_answered; Path=/socket.io/; HttpOnly; SameSite=Lax" always;
    }
    location /auth/ {
      limit_req zone=velmio_auth burst=20 nodelay;
      proxy_pass http://velmio_all;
      proxy_set_header Connection "";
    }
    location / {
      proxy_pass http://velmio_all;
      proxy_set_header Connection "";
    }
  }
}
CONF
}

if [[ "${1:-}" == nginx-conf ]]; then
  nginx_conf "${2:-2}" "${CLUSTER_DIR:-$root/.local/cluster}"
  exit 0
fi

# Asks the running cluster for a rolling restart and follows it to its end.
if [[ "${1:-}" == restart ]]; then
  dir=${CLUSTER_DIR:-$root/.local/cluster}
  cluster_pid=$(cat "$dir/cluster.pid" 2>/dev/null) || { echo "cluster: not running (no $dir/cluster.pid)" >&2; exit 1; }
  : >"$dir/rolling.log"
  echo "${*:2}" >"$dir/rolling.ports"
  kill -HUP "$cluster_pid"
  # Each line as it comes, until the last one (or the cluster ending).
  tail -n +1 -F --pid="$cluster_pid" "$dir/rolling.log" 2>/dev/null | while IFS= read -r line; do
    echo "$line"
    [[ "$line" == "rolling restart done"* ]] && break
  done
  grep -q "^rolling restart done" "$dir/rolling.log"
  exit $?
fi

n=${1:-2}
[[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [N]" >&2; exit 2; }
dir=${CLUSTER_DIR:-$root/.local/cluster}
mkdir -p "$dir/redis" "$dir/nginx-tmp"

if [[ -z "${VELMIO_BIN:-}" ]]; then
  "$root/scripts/deps.sh" test
  cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build-release" --target velmio -j2
  VELMIO_BIN=$root/build-release/velmio
fi
if [[ -z "${JWT_SECRET:-}" && -s "$root/.local/jwt-secret" ]]; then
  JWT_SECRET=$(cat "$root/.local/jwt-secret")
fi
: "${DATABASE_URL:=postgresql://velmio:velmio@127.0.0.1:${PGPORT_DEV:-54329}/velmio}"
export DATABASE_URL JWT_SECRET

pids=()  # the service processes and nginx: the cluster stops when one of them ends
redis_pid=
stop_all() {
  trap - EXIT INT TERM
  local p
  for p in "${pids[@]}" "$redis_pid"; do kill "$p" 2>/dev/null || true; done
  # etcd and Patroni are children too: stopped by pid before waiting for all.
  if declare -F ha_stop >/dev/null; then ha_stop "$dir/ha"; fi
  wait 2>/dev/null || true
  rm -f "$dir/cluster.pid"
  if declare -F stop_replicas >/dev/null; then stop_replicas; fi
}
trap stop_all EXIT
trap 'exit 0' INT TERM

if [[ ${HA:-0} == 1 ]]; then
  [[ ${REPLICAS:-0} -eq 0 ]] || { echo "cluster: HA=1 brings its own standbys; REPLICAS does not apply" >&2; exit 2; }
  source "$root/scripts/ha.sh"
  echo "cluster: starting etcd and $ha_nodes PostgreSQL servers under Patroni in $dir/ha ..." >&2
  ha_start "$dir/ha" || exit 1
  DATABASE_URL=$(ha_url "${HA_DATABASE:-velmio}")
  export DATABASE_URL
fi

if [[ ${REPLICAS:-0} -gt 0 ]]; then
  source "$root/scripts/pg.sh"
  source "$root/scripts/cluster_replicas.sh"
  start_replicas "$REPLICAS" "$dir"
  export DATABASE_REPLICA_URLS
fi

redis-server --bind 127.0.0.1 --port "$redis_port" --dir "$dir/redis" --save '' --appendonly no \
  --daemonize no --logfile "$dir/redis.log" &
redis_pid=$!

# Starts service process i (its logs are appended to across restarts).
start_process() {
  local port=$((base_port + $1))
  HOST=127.0.0.1 PORT=$port REDIS_URL=redis://127.0.0.1:$redis_port TRUSTED_PROXIES=127.0.0.1 \
    MAX_CONNECTIONS_PER_ADDRESS=${MAX_CONNECTIONS_PER_ADDRESS:-$client_connections} \
    "$VELMIO_BIN" >>"$dir/velmio-$port.out" 2>>"$dir/velmio-$port.err" &
  pids[$1]=$!
  echo "${pids[$1]}" >"$dir/velmio-$port.pid"  # a drill counts restarts by it
}
for ((i = 0; i < n; i++)); do
  : >"$dir/velmio-$((base_port + i)).out"
  : >"$dir/velmio-$((base_port + i)).err"
  start_process "$i"
done

nginx_conf "$n" "$dir" >"$dir/nginx.conf"
nginx -e "$dir/nginx-error.log" -p "$dir" -c "$dir/nginx.conf" &
pids+=($!)

# Ready when every process answers /health through its own port and nginx does.
ready() {
  local i
  for ((i = 0; i < n; i++)); do
    curl -fsS -o /dev/null "http://127.0.0.1:$((base_port + i))/health" || return 1
  done
  curl -fsS -o /dev/null "http://127.0.0.1:$lb_port/health"
}
for _ in $(seq 200); do
  ready 2>/dev/null && break
  for p in "${pids[@]}"; do
    kill -0 "$p" 2>/dev/null || { echo "cluster: a process ended at start-up; see $dir" >&2; exit 1; }
  done
  sleep 0.1
done
ready 2>/dev/null || { echo "cluster: not ready after 20 s; see $dir" >&2; exit 1; }
# Redis may stop and come back (the processes keep serving their own rooms
# meanwhile and reconnect); only a service process or nginx ending stops all.
echo "cluster: ready: http://127.0.0.1:$lb_port ($n processes on $base_port..$((base_port + n - 1)), Redis on $redis_port, logs in $dir)${DATABASE_REPLICA_URLS:+, ${REPLICAS} streaming replica(s) in $dir/replica-*}${ha_nodes:+, database: $ha_nodes servers under Patroni in $dir/ha, leader node$(ha_leader)}"

# One process after the other: SIGTERM, wait for its exit, start it again,
# wait for /health on its port, pause.
rolling_restart() {
  local i port pid status t0 t1 up only
  only=$(cat "$dir/rolling.ports" 2>/dev/null || true)
  for ((i = 0; i < n; i++)); do
    port=$((base_port + i))
    [[ -z "$only" || " $only " == *" $port "* ]] || continue
    pid=${pids[$i]}
    t0=$(date +%s.%N)
    kill -TERM "$pid" 2>/dev/null || true
    status=0
    wait "$pid" || status=$?
    t1=$(date +%s.%N)
    start_process "$i"
    up=no
    for _ in $(seq 200); do
      curl -fsS -o /dev/null "http://127.0.0.1:$port/health" 2>/dev/null && { up=yes; break; }
      sleep 0.1
    done
    printf 'process on port %s: stopped in %s s with exit status %s; started again, %s\n' "$port" \
      "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')" "$status" "$([[ $up == yes ]] && echo "answering /health" || echo "NOT answering /health")" \
      | tee -a "$dir/rolling.log"
    sleep "${ROLLING_PAUSE_SECONDS:-2}"
  done
  echo "rolling restart done" | tee -a "$dir/rolling.log"
}

echo $$ >"$dir/cluster.pid"
restart_asked=0
trap 'restart_asked=1' HUP
while :; do
  wait -n "${pids[@]}" || true
  if ((restart_asked)); then
    restart_asked=0
    rolling_restart
    continue
  fi
  # A signal other than SIGHUP, or a process ended by itself.
  break
done
echo "cluster: a process ended; stopping the others" >&2
exit 1
