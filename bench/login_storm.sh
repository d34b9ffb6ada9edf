#!/usr/bin/env bash
# Login throughput under a storm of concurrent logins, next to the raw bcrypt
# rate of this machine, and /health latency with and without the storm:
#   bench/login_storm.sh     (DURATION=10 seconds per phase, ROUNDS=3, LOGIN_CONNECTIONS=32)
#
# One process tree: a throwaway PostgreSQL cluster with one user whose password
# is a cost-10 bcrypt hash, the service, wrk running logins on 32 connections,
# and a second wrk probing GET /health at a gentle pace.
# Raw bcrypt is measured by bench/bcrypt_rate.cpp (libxcrypt's crypt_r, the
# same call the service makes) on 2 threads, with nothing else running. Both
# programs come from BENCH_BUILD (build-release; bench/bench_build.sh).
# Goals: logins/s >= 0.95 x raw bcrypt/s; /health p99 under the storm < 20 ms.
# Both throughputs depend on how much of the 2 cores the run gets: on a machine
# busy with other work the scheduler favours the service's workers (they sleep
# between jobs) over the raw hashing threads (which never do), and the ratio
# reads high. The CPU figures (CPU time of the service per login next to the
# CPU time of one raw hash) do not depend on the load; on an idle machine the
# throughput ratio comes close to that efficiency.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=scripts/pg.sh
source scripts/pg.sh

duration=${DURATION:-10}
rounds=${ROUNDS:-3}
login_conns=${LOGIN_CONNECTIONS:-32}
bcrypt_threads=${BCRYPT_THREADS:-2}
# shellcheck source=bench/bench_build.sh
source bench/bench_build.sh
bench_build velmio bench_bcrypt_rate

tmp=$(mktemp -d /tmp/velmio-login-storm.XXXXXX)
pgdir="$tmp/pg"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pg_cluster_stop "$pgdir"
  rm -rf -- "$tmp"
}
trap cleanup EXIT
chmod 755 "$tmp"

pgport=${PG_PORT:-$(pg_free_port)}
pg_cluster_start "$pgdir" "$pgport" fsync=off synchronous_commit=off >/dev/null
export PGHOST=127.0.0.1 PGPORT=$pgport PGUSER=postgres
"$PG_BIN/createdb" velmio_bench
psql -X -q -v ON_ERROR_STOP=1 -d velmio_bench -f schema/schema.sql >/dev/null
hash=$(/usr/bin/python3 -c 'import bcrypt
print(bcrypt.hashpw(b"storm-password", bcrypt.gensalt(10, prefix=b"2a")).decode())')
psql -X -q -v ON_ERROR_STOP=1 -d velmio_bench -v hash="$hash" <<'SQL' >/dev/null
INSERT INTO "User" (id, name, email, password, role)
VALUES ('00000000-0000-4000-8000-000000000001', 'Storm', 'storm@bench.local', :'hash', 'PASSENGER');
SQL

port=$(pg_free_port)
PORT=$port DATABASE_URL="postgresql://postgres:x@127.0.0.1:$pgport/velmio_bench" \
  JWT_SECRET=bench-only-signing-key "$velmio" >/dev/null 2>"$tmp/velmio.err" </dev/null &
velmio=$!
pids+=($velmio)
# CPU time (user + system, in clock ticks) the service has used so far.
service_ticks() { awk '{print $14 + $15}' "/proc/$velmio/stat"; }
for ((i = 0; i < 100; i++)); do
  curl -fsS -o /dev/null "http://127.0.0.1:$port/health" 2>/dev/null && break
  sleep 0.1
done
login_body='{"email":"storm@bench.local","password":"storm-password"}'
status=$(curl -sS -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
  -d "$login_body" "http://127.0.0.1:$port/auth/login")
[[ "$status" == 200 ]] || { echo "bench: login answered $status" >&2; cat "$tmp/velmio.err" >&2; exit 1; }

figure() { awk -v k="$1" '$1 == k {print $2; exit}' "$2"; }

health_probe() {
  wrk -t1 -c2 -d"$1"s --latency -s bench/paced_health.lua "http://127.0.0.1:$port/health"
}

echo "== GET /health, quiet service, ${duration}s"
health_probe "$duration" | tee "$tmp/quiet.txt" | grep -E '^health_'

# Rounds of raw bcrypt followed by the storm, so that each ratio compares
# figures taken moments apart even when the machine's load drifts.
for ((round = 1; round <= rounds; round++)); do
  echo "== round $round: raw bcrypt, cost 10, $bcrypt_threads threads, ${duration}s (bench/bcrypt_rate.cpp)"
  "$bcrypt_rate" "$bcrypt_threads" "$duration" | tee "$tmp/raw-$round.txt"
  echo "== round $round: $login_conns connections logging in for ${duration}s, GET /health probed meanwhile"
  wrk -t1 -c"$login_conns" -d"$duration"s --timeout 60s --latency -s bench/login_storm.lua \
    "http://127.0.0.1:$port/auth/login" >"$tmp/storm-$round.txt" &
  storm=$!
  ticks0=$(service_ticks)
  sleep 1
  health_probe "$((duration - 2))" | tee "$tmp/stormy-$round.txt" | grep -E '^health_'
  wait "$storm"
  echo "service_cpu_s $(( $(service_ticks) - ticks0 ))" | awk -v hz="$(getconf CLK_TCK)" '{print $1, $2 / hz}' >>"$tmp/storm-$round.txt"
  grep -E '^logins_|^login_|Non-2xx|Socket errors' "$tmp/storm-$round.txt" || true
done

echo
echo "== summary ($(nproc) cores; load average now $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-6s %13s %10s %7s %16s %17s %17s\n' round 'raw hashes/s' 'logins/s' ratio 'health p99 (ms)' \
  'CPU ms per hash' 'CPU ms per login'
for ((round = 1; round <= rounds; round++)); do
  raw=$(figure hashes_per_sec "$tmp/raw-$round.txt")
  hash_cpu=$(figure cpu_ms_per_hash "$tmp/raw-$round.txt")
  logins=$(figure logins_per_sec "$tmp/storm-$round.txt")
  count=$(figure logins "$tmp/storm-$round.txt")
  cpu=$(figure service_cpu_s "$tmp/storm-$round.txt")
  p99=$(figure health_p99_ms "$tmp/stormy-$round.txt")
  awk -v r="$round" -v a="$raw" -v b="$logins" -v p="$p99" -v h="$hash_cpu" -v c="$cpu" -v n="$count" \
    'BEGIN { printf "%-6s %13.2f %10.2f %7.2f %16.3f %17.1f %17.1f\n", r, a, b, b / a, p, h, c * 1000 / n }'
done | tee "$tmp/rounds.txt"
sort -k4 -g "$tmp/rounds.txt" | awk '{ratio[NR] = $4} END {printf "median ratio logins/raw bcrypt: %.2f   (goal >= 0.95)\n", ratio[int((NR + 1) / 2)]}'
sort -k5 -g "$tmp/rounds.txt" | awk '{p[NR] = $5} END {printf "worst /health p99 under storm:  %.3f ms (goal < 20 ms)\n", p[NR]}'
printf '/health p99 quiet:              %.3f ms\n' "$(figure health_p99_ms "$tmp/quiet.txt")"
awk '{h += $6; l += $7} END {printf "CPU per raw hash / CPU per login: %.2f (service CPU efficiency)\n", h / l}' "$tmp/rounds.txt"
