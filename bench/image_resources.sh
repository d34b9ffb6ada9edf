#!/usr/bin/env bash
# What one service container takes, for the resource requests of
# deploy/kubernetes/velmio.yaml: the image (velmio:latest, scripts/image.sh)
# runs with the host's network against a private cluster; the script reads
# the process's resident memory and CPU time from /proc while it idles, then
# under the drills' mix of routes (bench/drills/mix.lua: /health, logins,
# searches, position updates, chat) from CONNS (8) connections for SECONDS
# (30), and prints the figures.
#   bench/image_resources.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=scripts/pg.sh
source scripts/pg.sh
# shellcheck source=bench/bench_cluster.sh
source bench/bench_cluster.sh
export CONTAINERS_CONF=${CONTAINERS_CONF:-$root/scripts/containers.conf}
image=${VELMIO_IMAGE:-localhost/velmio:latest}
conns=${CONNS:-8}
seconds=${SECONDS_UNDER_LOAD:-30}
command -v wrk >/dev/null || { echo "wrk is needed" >&2; exit 1; }

bench_cluster image max_connections=200
db=image
psql_ -c "CREATE DATABASE $db"
pg_load_schema -h 127.0.0.1 -p "$pgport" -U postgres -d "$db"
secret=image-bench-signing-key
/usr/bin/python3 - 100 "$secret" "$pgport" "$db" >"$work/users.txt" <<'PY'
import sys, time, uuid, bcrypt, jwt, psycopg2
n, key, port, db = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
conn = psycopg2.connect(host="127.0.0.1", port=port, user="postgres", dbname=db)
conn.autocommit = True
cur = conn.cursor()
hashed = bcrypt.hashpw(b"senha123", bcrypt.gensalt(rounds=4, prefix=b"2a")).decode()
driver, ride = str(uuid.uuid4()), str(uuid.uuid4())
cur.execute('INSERT INTO "User" (id, name, email, password, role) VALUES (%s, %s, %s, %s, %s)',
            (driver, "Motorista", driver + "@bench.local", hashed, "DRIVER"))
cur.execute('INSERT INTO "Ride" (id, "driverId", "originName", "originLat", "originLng", "destName", "destLat",'
            ' "destLng", status, "startTime", "availableSeats", price)'
            " VALUES (%s, %s, 'A', -23.55, -46.63, 'B', -23.6, -46.7, 'OPEN', now() + interval '1 hour', 3, 12.5)",
            (ride, driver))
exp = int(time.time()) + 3600
for i in range(n):
    uid, booking, email = str(uuid.uuid4()), str(uuid.uuid4()), "bench-%d@bench.local" % i
    cur.execute('INSERT INTO "User" (id, name, email, password, role) VALUES (%s, %s, %s, %s, %s)',
                (uid, "Passageiro %d" % i, email, hashed, "PASSENGER"))
    cur.execute('INSERT INTO "Booking" (id, "rideId", "passengerId", "pickupName", "pickupLat", "pickupLng",'
                ' "dropoffName", "dropoffLat", "dropoffLng", "priceShare", status)'
                " VALUES (%s, %s, %s, 'P', -23.55, -46.63, 'D', -23.6, -46.7, 6.0, 'REQUESTED')",
                (booking, ride, uid))
    print(uid, jwt.encode({"sub": uid, "email": email, "role": "PASSENGER", "exp": exp}, key, algorithm="HS256"),
          email, booking)
PY

port=$(pg_free_port)
metrics=$(pg_free_port)
name=velmio-bench-$$
trap 'podman rm --force --time 0 "$name" >/dev/null 2>&1 || true; bench_cleanup' EXIT
podman run --detach --name "$name" --network host -e PORT="$port" -e METRICS_PORT="$metrics" \
  -e DATABASE_URL="postgresql://postgres@127.0.0.1:$pgport/$db" -e JWT_SECRET="$secret" "$image" >/dev/null
for _ in $(seq 200); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/health" && break
  sleep 0.1
done
pid=$(podman inspect --format '{{.State.Pid}}' "$name")
ticks=$(getconf CLK_TCK)
rss_mb() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status"; }
cpu_s() { awk -v t="$ticks" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$pid/stat"; }

sleep 5
echo "idle: $(rss_mb) MB resident"
peak=0
sample() {
  while sleep 1; do
    r=$(rss_mb) || return 0
    awk -v r="$r" -v p="$(cat "$work/peak" 2>/dev/null || echo 0)" 'BEGIN { exit !(r > p) }' && echo "$r" >"$work/peak"
  done
}
sample &
sampler=$!
c0=$(cpu_s)
t0=$(date +%s.%N)
wrk -t2 -c"$conns" -d"${seconds}s" --latency -s bench/drills/mix.lua "http://127.0.0.1:$port" -- "$work/users.txt" \
  >"$work/wrk.txt" 2>&1
t1=$(date +%s.%N)
c1=$(cpu_s)
kill "$sampler" 2>/dev/null || true
echo "under the mix ($conns connections, ${seconds} s): $(awk '/Requests\/sec/ { print $2 }' "$work/wrk.txt") req/s," \
  "$(awk -v a="$c0" -v b="$c1" -v s="$t0" -v e="$t1" 'BEGIN { printf "%.2f", (b - a) / (e - s) }') cores on average," \
  "peak $(cat "$work/peak" 2>/dev/null || echo '?') MB resident, $(rss_mb) MB at the end"
grep -E "STATUS|Latency" "$work/wrk.txt" || true
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
