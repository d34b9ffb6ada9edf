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
# DATABASE_URL and JWT_SECRET are passed to the service processes (defaults:
# the development database of scripts/run.sh, which must be running, and its
# key in .local/jwt-secret). VELMIO_BIN: the binary (default
# build-release/velmio, built when missing). CLUSTER_DIR: where the
# configuration and logs go (default .local/cluster).
#   scripts/cluster.sh nginx-conf N   only prints the nginx configuration
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
redis_port=${REDIS_PORT:-6390}
base_port=${BASE_PORT:-4001}
lb_port=${LB_PORT:-4000}

# nginx.conf for n processes from base_port on, listening on lb_port.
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

  upstream velmio_all {
CONF
  for ((i = 0; i < n; i++)); do echo "    server 127.0.0.1:$((base_port + i));"; done
  echo "    keepalive 32;"
  echo "  }"
  # One group per process, the others as backups: a realtime client stays on
  # its process and moves on only when that one is down.
  for ((i = 0; i < n; i++)); do
    echo "  upstream velmio_$((i + 1)) {"
    echo "    server 127.0.0.1:$((base_port + i));"
    for ((j = 0; j < n; j++)); do
      ((j == i)) || echo "    server 127.0.0.1:$((base_port + j)) backup;"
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
    proxy_set_header Host \$host;
    proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;

    location /socket.io/ {
      proxy_pass http://\$velmio_realtime;
      proxy_set_header Upgrade \$http_upgrade;
      proxy_set_header Connection \$velmio_connection;
      proxy_buffering off;
      proxy_read_timeout 90s;
      proxy_send_timeout 90s;
      add_header Set-Cookie "velmio_node=\$velmio_answered; Path=/socket.io/; HttpOnly; SameSite=Lax" always;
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
  wait 2>/dev/null || true
}
trap stop_all EXIT
trap 'exit 0' INT TERM

redis-server --bind 127.0.0.1 --port "$redis_port" --dir "$dir/redis" --save '' --appendonly no \
  --daemonize no --logfile "$dir/redis.log" &
redis_pid=$!

for ((i = 0; i < n; i++)); do
  port=$((base_port + i))
  HOST=127.0.0.1 PORT=$port REDIS_URL=redis://127.0.0.1:$redis_port \
    "$VELMIO_BIN" >"$dir/velmio-$port.out" 2>"$dir/velmio-$port.err" &
  pids+=($!)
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
echo "cluster: ready: http://127.0.0.1:$lb_port ($n processes on $base_port..$((base_port + n - 1)), Redis on $redis_port, logs in $dir)"
wait -n "${pids[@]}" || true
echo "cluster: a process ended; stopping the others" >&2
exit 1
