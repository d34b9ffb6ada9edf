#!/usr/bin/env bash
# Login throughput under a storm of concurrent logins, next to the raw bcrypt
# rate of this machine, and /health latency with and without the storm:
#   bench/login_storm.sh     (DURATION=15 seconds, LOGIN_CONNECTIONS=32)
#
# One process tree: a throwaway PostgreSQL cluster with one user whose password
# is a cost-10 bcrypt hash, the service, wrk running logins on 32 connections,
# and a second wrk probing GET /health at a gentle pace.
# Raw bcrypt is measured by bench/bcrypt_rate.cpp (libxcrypt's crypt_r, the
# same call the service makes) on 2 threads, with nothing else running.
# Goals: logins/s >= 0.85 x raw bcrypt/s; /health p99 under the storm < 20 ms.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=scripts/pg.sh
source scripts/pg.sh

duration=${DURATION:-15}
login_conns=${LOGIN_CONNECTIONS:-32}
bcrypt_threads=${BCRYPT_THREADS:-2}
build=${BUILD_DIR:-build-release}

if [[ ! -x "$build/velmio" ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target velmio -j2 >/dev/null
fi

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

g++ -std=c++20 -O2 -o "$tmp/bcrypt_rate" bench/bcrypt_rate.cpp -lcrypt -pthread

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
  JWT_SECRET=bench-only-signing-key "$build/velmio" >/dev/null 2>"$tmp/velmio.err" </dev/null &
pids+=($!)
for ((i = 0; i < 100; i++)); do
  curl -fsS -o /dev/null "http://127.0.0.1:$port/health" 2>/dev/null && break
  sleep 0.1
done
login_body='{"email":"storm@bench.local","password":"storm-password"}'
status=$(curl -sS -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
  -d "$login_body" "http://127.0.0.1:$port/auth/login")
[[ "$status" == 200 ]] || { echo "bench: login answered $status" >&2; cat "$tmp/velmio.err" >&2; exit 1; }

figure() { awk -v k="$1" '$1 == k {print $2; exit}' "$2"; }

echo "== raw bcrypt, cost 10, $bcrypt_threads threads, ${duration}s (bench/bcrypt_rate.cpp)"
"$tmp/bcrypt_rate" "$bcrypt_threads" "$duration" | tee "$tmp/raw.txt"

health_probe() {
  wrk -t1 -c2 -d"$1"s --latency -s bench/paced_health.lua "http://127.0.0.1:$port/health"
}

echo "== GET /health, quiet service"
health_probe "$duration" | tee "$tmp/quiet.txt" | grep -E '^health_'

echo "== $login_conns connections logging in, GET /health probed meanwhile"
wrk -t1 -c"$login_conns" -d"$((duration + 4))"s --latency -s bench/login_storm.lua \
  "http://127.0.0.1:$port/auth/login" >"$tmp/storm.txt" &
storm=$!
pids+=($storm)
sleep 2
health_probe "$duration" | tee "$tmp/stormy.txt" | grep -E '^health_'
wait "$storm"
grep -E '^logins_|^login_|Non-2xx|Socket errors' "$tmp/storm.txt" || true

raw=$(figure hashes_per_sec "$tmp/raw.txt")
logins=$(figure logins_per_sec "$tmp/storm.txt")
quiet=$(figure health_p99_ms "$tmp/quiet.txt")
stormy=$(figure health_p99_ms "$tmp/stormy.txt")
echo
echo "== summary ($(nproc) cores)"
printf 'raw bcrypt cost 10 (%s threads): %8.2f hashes/s\n' "$bcrypt_threads" "$raw"
printf 'logins under storm (%s conns):  %8.2f logins/s\n' "$login_conns" "$logins"
awk -v a="$logins" -v b="$raw" 'BEGIN { printf "ratio logins/raw bcrypt:        %8.2f   (goal >= 0.85)\n", a / b }'
printf '/health p99 quiet:               %8.3f ms\n' "$quiet"
printf '/health p99 under storm:         %8.3f ms   (goal < 20 ms)\n' "$stormy"
