#!/usr/bin/env bash
# From a fresh clone to the first 200 of /health, the way a new developer
# meets the service: bench/first_run.sh [COMMIT]   (default HEAD)
# Clones COMMIT into a scratch folder, starts its scripts/run.sh there (its own
# PostgreSQL cluster on PGPORT_DEV, default 56401, the service on PORT,
# default 56451) and polls /health; prints the seconds until the first 200,
# the build's CPU time and the load average at the start. The Debian packages
# must be installed already (their install is not timed here). No compiler
# launcher is used, as on a fresh machine: a cache would hide the figure.
set -euo pipefail

commit=${1:-HEAD}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export PGPORT_DEV=${PGPORT_DEV:-56401} PORT=${PORT:-56451}
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
scratch=$(mktemp -d /tmp/velmio-first-run.XXXXXX)
chmod 755 "$scratch"  # the cluster owner must reach .local/pg inside the clone
service=
cleanup() {
  if [[ -n "$service" ]]; then kill "$service" 2>/dev/null; wait "$service" 2>/dev/null || true; fi
  rm -rf -- "$scratch"
}
trap cleanup EXIT

load=$(cut -d' ' -f1 /proc/loadavg)
start=$(date +%s.%N)
git clone -q --no-checkout "$root" "$scratch/velmio"
git -C "$scratch/velmio" checkout -q "$commit"
# The build's CPU time: the times of run.sh's finished children, read when
# the service answers (the service itself has used next to nothing by then).
"$scratch/velmio/scripts/run.sh" >"$scratch/run.log" 2>&1 &
service=$!
until curl -fsS -o /dev/null "http://127.0.0.1:$PORT/health" 2>/dev/null; do
  kill -0 "$service" 2>/dev/null || { cat "$scratch/run.log" >&2; exit 1; }
  sleep 0.5
done
end=$(date +%s.%N)
cpu=$(awk '{print ($16 + $17) / 100}' "/proc/$service/stat")
printf 'clone to first /health 200: %.0f s (build CPU time %.0f s, load average %s at start, %s cores)\n' \
  "$(echo "$end - $start" | bc)" "$cpu" "$load" "$(nproc)"
