#!/bin/bash
# The image's HEALTHCHECK: GET /live on the operators' listener (METRICS_PORT),
# or GET /health on the service's port when the listener is off. bash's own
# /dev/tcp makes the request: the image holds no HTTP client. Healthy when
# the status line says 200.
port=${METRICS_PORT:-}
host=${METRICS_HOST:-127.0.0.1}
path=/live
if [[ -z "$port" ]]; then
  port=${PORT:-4000}
  host=${HOST:-127.0.0.1}
  path=/health
fi
# A listener on every address is reached on loopback.
case "$host" in 0.0.0.0 | "" ) host=127.0.0.1 ;; :: | "[::]") host=::1 ;; esac
exec 3<>"/dev/tcp/$host/$port" || exit 1
printf 'GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n' "$path" >&3
IFS= read -r -t 2 status <&3 || exit 1
[[ "$status" == "HTTP/1."?" 200 "* ]] || { echo "unhealthy: $path answered ${status%$'\r'}"; exit 1; }
echo "healthy"
