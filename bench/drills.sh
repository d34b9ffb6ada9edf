#!/usr/bin/env bash
# Fault drills under load, on loopback, against the release build. Prints one
# table: each drill, what it checks, and the figures measured. Every loop and
# wait below is bounded in count and time; the run takes about seven minutes.
#
#   bench/drills.sh                    (the service of BENCH_BUILD=build-release, or VELMIO_BIN)
#   DRILLS="outage slow" bench/drills.sh   only some drills (DRILLS=all: every one)
#   DRILL_SIZE=smallest bench/drills.sh    every size at its smallest (a second
#                                          or two per phase, a handful of
#                                          clients): proves the drills run
#                                          (bench/smoke.sh), measures nothing
#
# Drills:
#   outage  PostgreSQL stopped for 5 s and started again while wrk drives a mix
#           of health, login, match search, positions and chat send
#   slow    5,000 connections sending a request head one byte a second and
#           5,000 sending nothing, while wrk measures GET /health
#   fds     a descriptor limit of 1,024 with 1,500 connections held
#   bodies  200 concurrent 10 MiB bodies and 200 concurrent 11 MiB ones
#   vanish  5,000 WebSocket and 1,000 long-polling sessions whose clients
#           stop answering without closing
#   hostile what an attacker sends on purpose: heads and trailers past what the
#           header container holds, trickling chunked bodies, 260 heads
#           declaring 10 MiB each and sending nothing (normal logins timed at
#           1, 5, 30 and 70 s), 19,900 unfinished heads from one and from 40
#           addresses at a descriptor limit of 4,096 (/health from another
#           address timed throughout), huge JSON, padded
#           tokens, session ids and forged lines in the logs, realtime floods,
#           and match searches with out-of-range coordinates at
#           HOSTILE_RIDES open rides (default 1,000,000)
#   stop    SIGTERM in the middle of a route mix on 64 connections: every
#           request read answered whole, the exit status and time
#   rolling scripts/cluster.sh 2 (nginx, Redis, 2 processes) under the same
#           mix and 1,000 realtime clients, each process restarted in turn:
#           failed requests, reconnected clients, a notification after each
#           restart counted per client
#   failover
#           HA=1 scripts/cluster.sh 2 (nginx, Redis, 2 processes on etcd and 3
#           PostgreSQL servers under Patroni, scripts/ha.sh): first pgbench's
#           simple update with synchronous mode on and off; then the mix with
#           chat, bookings and money transactions at half its capacity while
#           the leader loses, in turn, its postmaster (kill -9), its place (a
#           planned switchover), the whole node (Patroni and PostgreSQL,
#           kill -9) and its Patroni alone (no watchdog): one line "failover
#           KIND: write gap, 5xx, acknowledged writes lost, duplicates,
#           service restarts" each, every write a client saw succeed looked up
#           (FAILOVER_KINDS="switchover" runs some kinds only)
#   soak    (not in the default list) SOAK_MINUTES (default 20) of the mix at
#           about half the measured capacity and 2,000 realtime clients that
#           connect, chat and leave: memory, p99 drift, 5xx, and every write a
#           client saw succeed found exactly once in the database
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=scripts/pg.sh
source scripts/pg.sh
# shellcheck source=bench/bench_cluster.sh
source bench/bench_cluster.sh
# shellcheck source=bench/bench_build.sh
source bench/bench_build.sh

bench_build velmio
bin=$velmio
drills=${DRILLS:-outage slow fds bodies vanish hostile stop rolling failover}
# Each drill's sizes: the full ones give the figures, the smallest ones only
# prove that the drill still runs.
declare -A size
case "${DRILL_SIZE:-full}" in
  full) size=(
    [outage_seconds]=24 [outage_before]=8 [outage_down]=5
    [slow]=5000 [idle]=5000 [slow_wrk_seconds]=20 [slow_limit]=150
    [fds_held]=1500 [fds_cpu_seconds]=5
    [bodies]=200
    [vanish_ws]=5000 [vanish_polling]=1000 [vanish_ping_timeout]=45 [vanish_limit]=150 [vanish_settle]=15
    [vanish_idle_timeout]=75
    [trickle_conns]=260 [trickle_seconds]=75 [json_seconds]=20 [token_paddings]=2000
    [declared_conns]=260 [declared_seconds]=75 [logins_conns]=300 [logins_seconds]=30
    [heads_held]=19900 [heads_seconds]=30
    [rt_sessions]=10 [rt_deadline]=300
    [search_rides]=${HOSTILE_RIDES:-1000000} [search_seconds]=15 [search_clients]=8
    [stop_conns]=64 [stop_seconds]=12 [stop_at]=5
    [rolling_clients]=1000 [rolling_conns]=64
    [failover_kinds]="${FAILOVER_KINDS:-postmaster switchover node patroni}" [failover_before]=5 [failover_after]=15
    [failover_probe]=5 [failover_conns]=16 [failover_sync_seconds]=10
    [soak_minutes]=${SOAK_MINUTES:-20} [soak_conns]=64 [soak_rt_clients]=2000) ;;
  smallest) size=(
    [outage_seconds]=6 [outage_before]=2 [outage_down]=1
    [slow]=20 [idle]=20 [slow_wrk_seconds]=1 [slow_limit]=2
    [fds_held]=1100 [fds_cpu_seconds]=1
    [bodies]=2
    [vanish_ws]=5 [vanish_polling]=5 [vanish_ping_timeout]=1 [vanish_limit]=2 [vanish_settle]=0
    [vanish_idle_timeout]=1
    [trickle_conns]=4 [trickle_seconds]=2 [json_seconds]=1 [token_paddings]=20
    [declared_conns]=4 [declared_seconds]=2 [logins_conns]=4 [logins_seconds]=2
    [heads_held]=50 [heads_seconds]=2
    [rt_sessions]=1 [rt_deadline]=20
    [search_rides]=1000 [search_seconds]=1 [search_clients]=2
    [stop_conns]=4 [stop_seconds]=3 [stop_at]=1
    [rolling_clients]=10 [rolling_conns]=4
    [failover_kinds]=postmaster [failover_before]=1 [failover_after]=6
    [failover_probe]=1 [failover_conns]=4 [failover_sync_seconds]=0
    [soak_minutes]=0.2 [soak_conns]=4 [soak_rt_clients]=10) ;;
  *) echo "DRILL_SIZE: full or smallest" >&2; exit 2 ;;
esac
clients=(/usr/bin/python3 "$root/bench/drills/clients.py")
hostile=(/usr/bin/python3 "$root/bench/drills/hostile.py")
stop_mix=(/usr/bin/python3 "$root/bench/drills/stop_mix.py")
command -v wrk >/dev/null || { echo "wrk is needed" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)"  # the clients hold thousands of connections
[[ $(ulimit -n) -ge 12000 ]] || { echo "descriptor limit $(ulimit -n) is below 12000" >&2; exit 1; }

pg_settings=(max_connections=200)
bench_cluster drills "${pg_settings[@]}"
db=drills
psql_ -c "CREATE DATABASE $db"
pg_load_schema -h 127.0.0.1 -p "$pgport" -U postgres -d "$db"
secret=drills-only-signing-key
users=100
/usr/bin/python3 - "$users" "$secret" "$pgport" "$db" >"$work/users.txt" <<'PY'
import sys, time, uuid, bcrypt, jwt, psycopg2
n, key, port, db = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
conn = psycopg2.connect(host="127.0.0.1", port=port, user="postgres", dbname=db)
conn.autocommit = True
cur = conn.cursor()
hashed = bcrypt.hashpw(b"senha123", bcrypt.gensalt(rounds=4, prefix=b"2a")).decode()
driver = str(uuid.uuid4())
cur.execute('INSERT INTO "User" (id, name, email, password, role) VALUES (%s, %s, %s, %s, %s)',
            (driver, "Motorista", driver + "@drills.local", hashed, "DRIVER"))
ride = str(uuid.uuid4())
cur.execute('INSERT INTO "Ride" (id, "driverId", "originName", "originLat", "originLng", "destName", "destLat",'
            ' "destLng", status, "startTime", "availableSeats", price)'
            " VALUES (%s, %s, 'A', -23.55, -46.63, 'B', -23.6, -46.7, 'OPEN', now() + interval '1 hour', 3, 12.5)",
            (ride, driver))
exp = int(time.time()) + 3600
for i in range(n):
    uid, booking = str(uuid.uuid4()), str(uuid.uuid4())
    email = "drill-%d@drills.local" % i
    cur.execute('INSERT INTO "User" (id, name, email, password, role) VALUES (%s, %s, %s, %s, %s)',
                (uid, "Passageiro %d" % i, email, hashed, "PASSENGER"))
    cur.execute('INSERT INTO "Booking" (id, "rideId", "passengerId", "pickupName", "pickupLat", "pickupLng",'
                ' "dropoffName", "dropoffLat", "dropoffLng", "priceShare", status)'
                " VALUES (%s, %s, %s, 'P', -23.55, -46.63, 'D', -23.6, -46.7, 6.0, 'REQUESTED')",
                (booking, ride, uid))
    token = jwt.encode({"sub": uid, "email": email, "role": "PASSENGER", "exp": exp}, key, algorithm="HS256")
    print(uid, token, email, booking)
PY

# The service's port lies below the range the kernel hands out to outgoing
# connections: a neighbour opening thousands of them (another drill, in the
# smoke run) cannot take it between this look and the service's bind.
port=$(/usr/bin/python3 -c '
import random, socket
while True:
    p = random.randrange(20000, 30000)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", p))
        break
    except OSError:
        pass
    finally:
        s.close()
print(p)')
# Most drills stand for crowds of clients, all on loopback: one address may
# hold as many connections as it likes there, unless a drill says otherwise.
# launch: a command the binary runs under (a lower descriptor limit).
launch=()
start_service() {  # [env assignments...]; sets service_pid
  env MAX_CONNECTIONS_PER_ADDRESS=100000 "$@" DATABASE_URL="postgresql://postgres@127.0.0.1:$pgport/$db" PORT=$port \
    JWT_SECRET=$secret "${launch[@]}" "$bin" >>"$work/service.out" 2>>"$work/service.err" &
  service_pid=$!
  for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/health" && return 0
    sleep 0.1
  done
  echo "service did not start on port $port:" >&2
  tail -n 5 "$work/service.err" >&2
  return 1
}
stop_service() {
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  service_pid=
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# A drill whose client printed no RESULT line is noted; the run fails at the end.
result() { grep '^RESULT ' "$1" | tail -1 | cut -d' ' -f2- || echo "$1" >>"$work/no-result"; }
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }
wait_line() {  # FILE PATTERN SECONDS
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
pool_connections() {
  psql_ -At -c "SELECT count(*) FROM pg_stat_activity WHERE datname = '$db'"
}

rows=()
row() { rows+=("$1|$2|$3|$4"); }

drill_outage() {
  start_service
  "${clients[@]}" timeline --port "$port" --users "$work/users.txt" --seconds "${size[outage_seconds]}" --conns 2 \
    --out "$work/timeline.txt" &
  local timeline_pid=$!
  wrk -t2 -c8 -d"${size[outage_seconds]}s" --latency -s bench/drills/mix.lua "http://127.0.0.1:$port" -- "$work/users.txt" \
    >"$work/wrk-outage.txt" 2>&1 &
  local wrk_pid=$!
  sleep "${size[outage_before]}"
  local pool_before down up
  pool_before=$(pool_connections)
  down=$(date +%s.%N)
  pg_cluster_stop "$work/pg"
  sleep "${size[outage_down]}"
  pg_cluster_start "$work/pg" "$pgport" fsync=off synchronous_commit=off full_page_writes=off \
    "${pg_settings[@]}" >/dev/null
  up=$(date +%s.%N)
  wait "$wrk_pid" "$timeline_pid" || true
  local pool_after alive=no
  pool_after=$(pool_connections)
  kill -0 "$service_pid" 2>/dev/null && alive=yes
  local summary
  summary=$(/usr/bin/python3 - "$work/timeline.txt" "$down" "$up" <<'PY'
import sys
down, up = float(sys.argv[2]), float(sys.argv[3])
rows = [l.split() for l in open(sys.argv[1])]
def ok(s):
    return s.isdigit() and int(s) < 500
during = [r for r in rows if down <= float(r[0]) < up]
fails = [r for r in during if not ok(r[3])]
late = [r for r in rows if float(r[0]) >= up + 2]
slowest = max((float(r[1]) - float(r[0]) for r in during), default=0)
by_route = {}
for r in during:
    by_route.setdefault(r[2], set()).add(r[3])
first_ok = min((float(r[1]) for r in rows if float(r[0]) >= up and ok(r[3]) and r[2] != "health"), default=None)
print("during=%d failed=%d slowest_ms=%.0f after2s=%d after2s_ok_pct=%.1f first_db_ok_s=%s replies=%s" % (
    len(during), len(fails), slowest * 1000, len(late),
    100.0 * sum(ok(r[3]) for r in late) / max(1, len(late)),
    "%.2f" % (first_ok - up) if first_ok else "none",
    ",".join("%s:%s" % (k, "/".join(sorted(v))) for k, v in sorted(by_route.items()))))
PY
)
  local wrk_status wrk_max
  wrk_status=$(grep '^STATUS' "$work/wrk-outage.txt" | cut -d' ' -f2-)
  wrk_max=$(awk '/Latency/ && !/Distribution/ { print $4; exit }' "$work/wrk-outage.txt")
  row "PostgreSQL down 5 s" "requests meanwhile (timeline client)" \
    "500s within 10 ms, 200s within 1 s" \
    "$(field "$summary" during) requests, $(field "$summary" failed) 5xx/errors, slowest $(field "$summary" slowest_ms) ms; by route $(field "$summary" replies)"
  row "" "after restart" "" \
    "first database reply $(field "$summary" first_db_ok_s) s after start; from +2 s: $(field "$summary" after2s_ok_pct) % of $(field "$summary" after2s) ok"
  row "" "wrk mix, 8 connections, 24 s" "" "statuses $wrk_status; max latency $wrk_max"
  row "" "pool connections before / after; process alive" "" "$pool_before / $pool_after; $alive"
  stop_service
}

drill_slow() {
  start_service
  "${clients[@]}" slowidle --port "$port" --slow "${size[slow]}" --idle "${size[idle]}" --limit "${size[slow_limit]}" >"$work/slowidle.txt" 2>&1 &
  local clients_pid=$!
  wait_line "$work/slowidle.txt" OPENED 60 || true
  local held
  held=$(find "/proc/$service_pid/fd" -maxdepth 1 | wc -l)
  wrk -t2 -c32 -d"${size[slow_wrk_seconds]}s" --latency "http://127.0.0.1:$port/health" >"$work/wrk-slow.txt" 2>&1
  local p99 rps
  p99=$(awk '$1 == "99%" { print $2 }' "$work/wrk-slow.txt")
  rps=$(awk '/Requests\/sec/ { print $2 }' "$work/wrk-slow.txt")
  wait "$clients_pid" || true
  local r
  r=$(result "$work/slowidle.txt")
  row "5,000 slow + 5,000 idle" "GET /health p99 meanwhile (wrk, 32 conn.)" "3.5 ms (with 2,000 + 2,000)" \
    "$p99 ($rps req/s; service held $held descriptors)"
  row "" "closed by the server (slow; idle)" "none of 4,000, ever" \
    "$(field "$r" slow_closed)/$(field "$r" slow_open) within $(field "$r" slow_close_max_s) s; $(field "$r" idle_closed)/$(field "$r" idle_open) within $(field "$r" idle_close_max_s) s"
  stop_service
}

drill_fds() {
  # The service alone runs with 1,024 descriptors.
  (ulimit -n 1024 && start_service && echo "$service_pid" >"$work/fds.pid" && wait "$service_pid") &
  local sub=$!
  wait_line "$work/fds.pid" . 30
  service_pid=$(cat "$work/fds.pid")
  rm -f "$work/release"
  "${clients[@]}" hold --port "$port" --count "${size[fds_held]}" --seconds 60 --release-file "$work/release" \
    >"$work/hold.txt" 2>&1 &
  local hold_pid=$!
  wait_line "$work/hold.txt" HELD 60 || true
  sleep 1
  local t0 t1 during
  t0=$(cpu_ticks "$service_pid")
  sleep "${size[fds_cpu_seconds]}"
  t1=$(cpu_ticks "$service_pid")
  during=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "http://127.0.0.1:$port/health" || true)
  local released back=none
  released=$(date +%s.%N)
  touch "$work/release"
  wait "$hold_pid" || true
  if curl -sf -o /dev/null --max-time 20 "http://127.0.0.1:$port/health"; then
    back=$(awk -v a="$released" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f s", b - a }')
  fi
  local cpu
  cpu=$(awk -v t=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" -v s="${size[fds_cpu_seconds]}" 'BEGIN { printf "%.1f", 100 * t / hz / s }')
  row "descriptor limit 1,024" "CPU of the service with 1,500 held (5 s)" "100 % of a core" \
    "$cpu % ($(grep -c 'pausing accepts' "$work/service.err") pause episode(s) logged)"
  row "" "/health while held; after release" "no answer until released" \
    "${during:-none} within 2 s (queued); answers $back after release"
  stop_service
  wait "$sub" 2>/dev/null || true
}

drill_bodies() {
  start_service
  "${clients[@]}" bodies --port "$port" --pid "$service_pid" --ok "${size[bodies]}" --big "${size[bodies]}" --path /auth/login \
    >"$work/bodies.txt" 2>&1 || true
  local r
  r=$(result "$work/bodies.txt")
  row "200 x 10 MiB + 200 x 11 MiB" "peak resident memory (VmHWM)" "1.56 GB (10 MiB bodies only)" \
    "$(field "$r" hwm_mb) MB (at start $(field "$r" base_rss_mb) MB; all done in $(field "$r" seconds) s)"
  row "" "replies: 10 MiB; 11 MiB" "" "$(field "$r" ok); $(field "$r" big)"
  stop_service
}

drill_vanish() {
  start_service
  "${clients[@]}" vanish --port "$port" --pid "$service_pid" --ws "${size[vanish_ws]}" --polling "${size[vanish_polling]}" \
    --ping-timeout "${size[vanish_ping_timeout]}" --limit "${size[vanish_limit]}" --settle "${size[vanish_settle]}" \
    --idle-timeout "${size[vanish_idle_timeout]}" \
    >"$work/vanish.txt" 2>&1 || true
  local r
  r=$(result "$work/vanish.txt")
  row "5,000 WS + 1,000 polling vanish" "sessions left after the ping timeout" "" \
    "$(field "$r" sessions_left) of $(field "$r" ws)+$(field "$r" polling) (all gone $(field "$r" gone_after_s) s after vanishing)"
  row "" "resident memory before / with / after" "" \
    "$(field "$r" rss_before_mb) / $(field "$r" rss_with_clients_mb) / $(field "$r" rss_after_mb) MB (read 15 s after the server closed their sockets, $(field "$r" sockets_released_after_s) s after vanishing)"
  stop_service
}

drill_hostile() {
  start_service
  local uid token email r rr
  read -r uid token email _ < <(sed -n 1p "$work/users.txt")
  "${hostile[@]}" heads --port "$port" --pid "$service_pid" >"$work/heads.txt" 2>&1 || true
  r=$(result "$work/heads.txt")
  row "hostile: fields past 64 KiB" "value 65,535 B; name 65,536 B; trailer 65,546 B" "process ends" \
    "$(field "$r" statuses); then /health $(field "$r" health); alive $(field "$r" alive)"
  "${hostile[@]}" trickle --port "$port" --conns "${size[trickle_conns]}" --seconds "${size[trickle_seconds]}" --email "$email" --password senha123 \
    >"$work/trickle.txt" 2>&1 || true
  r=$(result "$work/trickle.txt")
  row "hostile: 260 trickling chunked bodies" "normal logins meanwhile (75 s, 2/s)" "no reply (with 26)" \
    "$(field "$r" logins) logins, p50 $(field "$r" login_p50_ms) ms, max $(field "$r" login_max_ms) ms, statuses $(field "$r" statuses); tricklers closed by the server $(field "$r" closed_by_server)/$(field "$r" opened) (their replies $(field "$r" replies_to_tricklers))"
  "${hostile[@]}" declared --port "$port" --conns "${size[declared_conns]}" --seconds "${size[declared_seconds]}" --email "$email" --password senha123 \
    >"$work/declared.txt" 2>&1 || true
  r=$(result "$work/declared.txt")
  row "hostile F11: ${size[declared_conns]} heads declaring 10 MiB, no body, renewed" "normal login at 1, 5, 30, 70 s (status/time)" \
    "503 after 30 s (26 heads, 256 MiB)" \
    "$(field "$r" logins); heads opened $(field "$r" opened), answered 408: $(field "$r" replies_408), other $(field "$r" other_replies)"
  "${hostile[@]}" json --port "$port" --pid "$service_pid" --seconds "${size[json_seconds]}" >"$work/json.txt" 2>&1 || true
  r=$(result "$work/json.txt")
  row "hostile: 10.4 MB of JSON zeros" "one body: reply, time, resident memory start / peak" "401, 4.4 s, peak 724 MB" \
    "$(field "$r" status), $(field "$r" one_s) s, $(field "$r" base_mb) / $(field "$r" one_peak_mb) MB"
  row "" "two clients looping 20 s: /health p50 / p99; peak; alive" "p50 2.6 s" \
    "$(field "$r" health_p50_ms) / $(field "$r" health_p99_ms) ms ($(field "$r" health_n) probes); $(field "$r" flood_peak_mb) MB; $(field "$r" alive)"
  "${hostile[@]}" tokens --port "$port" --pid "$service_pid" --token "$token" --count "${size[token_paddings]}" \
    >"$work/tokens.txt" 2>&1 || true
  r=$(result "$work/tokens.txt")
  row "hostile: one token, 2,000 paddings" "resident memory before / after" "115 MB kept" \
    "$(field "$r" rss_before_mb) / $(field "$r" rss_after_mb) MB; statuses $(field "$r" statuses)"
  "${hostile[@]}" logs --port "$port" --token "$token" --log "$work/service.out" --log "$work/service.err" \
    >"$work/logs.txt" 2>&1 || true
  r=$(result "$work/logs.txt")
  row "hostile: logs" "polling sid in the log; raw U+2028/U+0085/U+2029; forged lines" "sid shown; forged line" \
    "$(field "$r" sid_in_logs); $(field "$r" raw_separators); $(field "$r" forged_lines)"
  /usr/bin/python3 bench/drills/hostile_rt.py --url "http://127.0.0.1:$port" --pid "$service_pid" \
    --token "$token" --probe-login "$email:senha123" --sessions "${size[rt_sessions]}" \
    --deadline "${size[rt_deadline]}" >"$work/hostile_rt.json" 2>"$work/hostile_rt.err" || true
  while IFS='|' read -r what measure before now; do
    row "$what" "$measure" "$before" "$now"
  done < <(/usr/bin/python3 - "$work/hostile_rt.json" <<'PY'
import json, sys
try:
    r = json.load(open(sys.argv[1]))
except (OSError, ValueError):
    print("hostile: realtime|no result (see hostile_rt.err)||")
    sys.exit(0)
mb = lambda m: "%.0f / %.0f / %.0f MB" % (m["before"] / 1024, m["peak"] / 1024, m["after"] / 1024)
q, a, e = r.get("queue", {}), r.get("attachments", {}), r.get("events", {})
if "post_statuses" in q:
    print("hostile: 10 x 1 MB of pings, never polled|resident before / peak / after; session closed|14 -> 532 MB, kept|"
          "%s; closed %s; POST statuses %s" % (mb(q["vmrss_kb"]), q["session_closed_by_server"], q["post_statuses"]))
if "post_statuses" in a:
    print("hostile: 999,999 announced parts + 60 x 740 KB|resident before / peak / after; closed|grows 1:1|"
          "%s; closed %s; POST statuses %s" % (mb(a["vmrss_kb"]), a["session_closed_by_server"], a["post_statuses"]))
if "probe" in e:
    p = e["probe"]
    print("hostile: 10 sessions x 4 x 23,232 chat joins|normal login meanwhile median / max; memory|/wallet waited 10.75 s, 500 MB|"
          "%.0f / %.0f ms (%d logins, non-200 %s); %s; sessions closed %d/%d" % (
              1000 * p.get("median_s", float("nan")), 1000 * p.get("max_s", float("nan")), p["count"], p["non_200"],
              mb(e["vmrss_kb"]), e["sessions_closed_by_server"], e["sessions"]))
print("|realtime drills: /health after each|yes|%s" % r.get("alive"))
PY
)
  "${hostile[@]}" logins --port "$port" --conns "${size[logins_conns]}" --seconds "${size[logins_seconds]}" >"$work/logins.txt" 2>&1 || true
  r=$(result "$work/logins.txt")
  row "hostile: ${size[logins_conns]} wrong-password logins at once on one account (F13)" \
    "guesses checked; refused 429 (first after); another user's login p50 / max" \
    "848 guesses in 58 s, no 429; 22.8 s" \
    "$(field "$r" guesses) in ${size[logins_seconds]} s, $(field "$r" refused) refused (first after $(field "$r" first_429_after)), 503 $(field "$r" busy); $(field "$r" login_p50_ms) / $(field "$r" login_max_ms) ms ($(field "$r" logins) logins, $(field "$r" login_statuses))"
  kill -0 "$service_pid" 2>/dev/null && r=yes || r=no
  row "" "process alive after every hostile client" "" "$r"
  stop_service

  # F12: a descriptor limit of 4,096, the connection caps at their defaults.
  local addresses
  for addresses in 1 40; do
    launch=(prlimit --nofile=4096:4096)
    start_service MAX_CONNECTIONS_PER_ADDRESS=
    launch=()
    "${hostile[@]}" conns --port "$port" --pid "$service_pid" --conns "${size[heads_held]}" --addresses "$addresses" --seconds "${size[heads_seconds]}" \
      >"$work/conns-$addresses.txt" 2>&1 || true
    r=$(result "$work/conns-$addresses.txt")
    row "hostile F12: ${size[heads_held]} unfinished heads from $addresses address(es), 4,096 descriptors" \
      "/health from another address every 0.2 s: failed / p50 / max; attacker's left open" \
      "$([[ $addresses == 1 ]] && echo "3 of 3 timed out")" \
      "$(field "$r" probe_fail)/$(field "$r" probes) failed, $(field "$r" probe_p50_ms) / $(field "$r" probe_max_ms) ms; $(field "$r" still_open) of $(field "$r" connected) open (in $(field "$r" open_s) s); $(grep -c 'pausing accepts' "$work/service.err") pause(s) logged; alive $(field "$r" alive)"
    stop_service
  done

  # Match search at scale, on a database of its own.
  local rides=${size[search_rides]} saved_db=$db
  db=drills_match
  psql_ -c "CREATE DATABASE $db"
  pg_load_schema -h 127.0.0.1 -p "$pgport" -U postgres -d "$db"
  psql_ -d "$db" -v n="$rides" -v cluster=200 -v points=1000 -f bench/matching_fill.sql >/dev/null
  psql_ -d "$db" -c "ANALYZE" >/dev/null
  start_service
  "${hostile[@]}" search --port "$port" --seconds "${size[search_seconds]}" --clients "${size[search_clients]}" >"$work/search.txt" 2>&1 || true
  r=$(result "$work/search.txt")
  row "hostile: out-of-range search ($rides rides)" "p50 normal / out-of-range, ratio" "18 / 420 ms at 200,000" \
    "$(field "$r" normal_ms) / $(field "$r" odd_ms) ms, $(field "$r" ratio)x"
  row "" "normal search beside 8 out-of-range clients p50 / p99" "5 -> 77 ms" \
    "$(field "$r" normal_beside_odd_p50_ms) / $(field "$r" normal_beside_odd_p99_ms) ms"
  stop_service
  db=$saved_db
}

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

drill_stop() {
  start_service
  local r status=0 last load
  load=$(load_average)
  "${stop_mix[@]}" --port "$port" --users "$work/users.txt" --conns "${size[stop_conns]}" \
    --seconds "${size[stop_seconds]}" --signal-pid "$service_pid" --signal-at "${size[stop_at]}" >"$work/stop.txt" 2>&1 &
  local mix_pid=$!
  wait "$service_pid" || status=$?
  service_pid=
  wait "$mix_pid" || true
  r=$(result "$work/stop.txt")
  last=$(grep -E 'stopped' "$work/service.err" | tail -1 | cut -d' ' -f3-)
  row "stop: SIGTERM 5 s into a mix on 64 connections" "replies complete / truncated / unanswered; 5xx" \
    "Empty reply from server" \
    "$(field "$r" complete) / $(field "$r" truncated) / $(field "$r" unanswered); $(field "$r" fivexx) (statuses $(field "$r" statuses))"
  row "" "after the signal: replies with Connection: close; refused connects" "" \
    "$(field "$r" closing_replies); $(field "$r" refused)"
  row "" "exit status; the service's last line (bound 25 s)" "killed" "$status; $last"
  row "" "load average at the start" "" "$load"
}

drill_rolling() {
  command -v nginx >/dev/null && command -v redis-server >/dev/null && command -v node >/dev/null ||
    { row "rolling" "needs nginx, redis-server and node" "" "skipped"; return 0; }
  [[ -d "$root/tests/realtime/node_modules" ]] ||
    (cd "$root/tests/realtime" && npm ci --no-audit --no-fund --loglevel=error)
  local count=${size[rolling_clients]} load r ports lb base rport cdir=$work/cluster
  # Realtime users (one per client) and an administrator for the notifications.
  /usr/bin/python3 - "$count" "$secret" "$pgport" "$db" >"$work/rt_users.txt" <<'PY'
import sys, time, uuid, jwt, psycopg2
n, key, port, db = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
conn = psycopg2.connect(host="127.0.0.1", port=port, user="postgres", dbname=db)
conn.autocommit = True
cur = conn.cursor()
exp = int(time.time()) + 3600
rows = []
for i in range(n + 1):
    uid = str(uuid.uuid4())
    role = "ADMIN" if i == n else "PASSENGER"
    rows.append((uid, "Cliente %d" % i, "rt-%s@drills.local" % uid, "x", role))
    print(uid, jwt.encode({"sub": uid, "email": rows[-1][2], "role": role, "exp": exp}, key, algorithm="HS256"))
cur.executemany('INSERT INTO "User" (id, name, email, password, role) VALUES (%s, %s, %s, %s, %s)', rows)
PY
  local admin_token
  admin_token=$(tail -1 "$work/rt_users.txt" | cut -d' ' -f2)
  head -n "$count" "$work/rt_users.txt" >"$work/rt_clients.txt"
  # Free ports below the range the kernel hands out to outgoing connections,
  # so that no client takes one between this look and the bind.
  read -r lb base rport < <(/usr/bin/python3 -c '
import random, socket
def free(n):
    while True:
        p = random.randrange(20000, 30000)
        ok = True
        for q in range(p, p + n):
            t = socket.socket()
            try: t.bind(("127.0.0.1", q))
            except OSError: ok = False
            t.close()
        if ok: return p
print(free(1), free(2), free(1))')
  ports="$base,$((base + 1))"
  CLUSTER_DIR=$cdir VELMIO_BIN=$bin DATABASE_URL="postgresql://postgres@127.0.0.1:$pgport/$db" JWT_SECRET=$secret \
    REDIS_PORT=$rport BASE_PORT=$base LB_PORT=$lb CLIENT_CONNECTIONS=20000 CLIENT_RATE=100000 CLIENT_AUTH_RATE=100000 \
    "$root/scripts/cluster.sh" 2 >"$work/cluster.out" 2>&1 &
  local cluster_pid=$!
  if ! wait_line "$work/cluster.out" "cluster: ready" 40; then
    row "rolling" "cluster did not start" "" "$(tail -2 "$work/cluster.out")"
    echo "rolling: cluster did not start" >>"$work/no-result"
    kill "$cluster_pid" 2>/dev/null; wait "$cluster_pid" 2>/dev/null || true
    return 0
  fi
  load=$(load_average)
  /usr/bin/python3 "$root/bench/drills/rolling.py" --lb "$lb" --ports "$ports" --users "$work/users.txt" \
    --rt-users "$work/rt_clients.txt" --count "$count" --admin-token "$admin_token" \
    --cluster-dir "$cdir" --conns "${size[rolling_conns]}" >"$work/rolling.txt" 2>"$work/rolling.err" || true
  kill "$cluster_pid" 2>/dev/null || true
  wait "$cluster_pid" 2>/dev/null || true
  r=$(result "$work/rolling.txt")
  local mix restarts
  mix=$(sed -n 's/.*mix=\[\([^]]*\)\].*/\1/p' <<<"$r")
  restarts=$(sed -n 's/.*restarts=\[\([^]]*\)\].*/\1/p' <<<"$r")
  row "rolling: 2 processes behind nginx" "mix on 64 connections: complete / truncated / unanswered / 5xx" \
    "requests and sessions dropped" \
    "$(field "$mix" complete) / $(field "$mix" truncated) / $(field "$mix" unanswered) / $(field "$mix" fivexx) (statuses $(field "$mix" statuses))"
  row "" "each restart" "" "$restarts"
  row "" "$count realtime clients: connected at the end; connects; disconnects by reason" "" \
    "$(field "$r" connected_at_end); $(field "$r" connects); $(field "$r" disconnects)"
  row "" "notification after each restart: port:status/clients reached/received/twice" "" "$(field "$r" notes)"
  row "" "load average at the start" "" "$load"
}

drill_failover() {
  local tool
  for tool in nginx redis-server patroni etcd pgbench; do
    command -v "$tool" >/dev/null || { row "failover" "needs nginx, redis-server, patroni, etcd and pgbench" "" "skipped"; return 0; }
  done
  local cdir=$work/ha-cluster lb base rport hport r kind line load
  # Free ports below the range the kernel hands out to outgoing connections:
  # nginx, two processes, Redis, and etcd's two and each node's two
  # (scripts/ha.sh: HA_PORT, +1, +11.., +21..).
  read -r lb base rport hport < <(/usr/bin/python3 -c '
import random, socket
def free(offsets):
    while True:
        p = random.randrange(20000, 30000)
        ok = True
        for q in offsets:
            t = socket.socket()
            try: t.bind(("127.0.0.1", p + q))
            except OSError: ok = False
            t.close()
        if ok: return p
print(free([0]), free([0, 1]), free([0]), free([0, 1, 11, 12, 13, 21, 22, 23]))')
  export HA_PORT=$hport HA_NODES=3 HA_TTL=${HA_TTL:-10} HA_DATABASE=drills_ha
  CLUSTER_DIR=$cdir VELMIO_BIN=$bin JWT_SECRET=$secret HA=1 \
    REDIS_PORT=$rport BASE_PORT=$base LB_PORT=$lb CLIENT_CONNECTIONS=20000 CLIENT_RATE=100000 CLIENT_AUTH_RATE=100000 \
    "$root/scripts/cluster.sh" 2 >"$work/ha-cluster.out" 2>&1 &
  local cluster_pid=$!
  if ! wait_line "$work/ha-cluster.out" "cluster: ready" 150; then
    row "failover" "cluster did not start" "" "$(tail -2 "$work/ha-cluster.out" | tr '\n' ' ')"
    echo "failover: cluster did not start" >>"$work/no-result"
    kill "$cluster_pid" 2>/dev/null; wait "$cluster_pid" 2>/dev/null || true
    return 0
  fi
  load=$(load_average)
  local hosts
  hosts=$(/usr/bin/python3 -c 'import sys; p = int(sys.argv[1]); print(",".join("127.0.0.1:%d" % (p + 10 + i) for i in (1, 2, 3)))' "$hport")
  (cd "$root/bench/drills" && /usr/bin/python3 failover.py --lb "$lb" --ha-port "$hport" --nodes 3 --ttl "$HA_TTL" \
    --ha-dir "$cdir/ha" --dsn "postgresql://postgres@$hosts/$HA_DATABASE?target_session_attrs=read-write&connect_timeout=3" \
    --secret "$secret" --cluster-dir "$cdir" --service-ports "$base,$((base + 1))" --kinds "${size[failover_kinds]}" \
    --before "${size[failover_before]}" --after "${size[failover_after]}" --probe "${size[failover_probe]}" \
    --conns "${size[failover_conns]}" --sync-seconds "${size[failover_sync_seconds]}") \
    >"$work/failover.txt" 2>"$work/failover.err" || true
  kill "$cluster_pid" 2>/dev/null || true
  wait "$cluster_pid" 2>/dev/null || true
  grep '^failover ' "$work/failover.txt" || true
  r=$(grep '^SYNC ' "$work/failover.txt" | cut -d' ' -f2- || true)
  if [[ -n "$r" ]]; then
    row "failover: synchronous mode on / off" "pgbench simple update: 1 client latency; 8 clients tps" "" \
      "$(field "$r" on_c1_ms) / $(field "$r" off_c1_ms) ms; $(field "$r" on_c8_tps) / $(field "$r" off_c8_tps) tps (applied: $(field "$r" on_c1_applied)/$(field "$r" off_c1_applied))"
  fi
  r=$(grep '^CAPACITY ' "$work/failover.txt" | cut -d' ' -f2- || true)
  row "failover: 2 processes, 3 nodes under Patroni (ttl $HA_TTL s)" "mix capacity through nginx / rate driven" "" \
    "$(field "$r" req_s) / $(field "$r" rate) req/s; load average $load"
  local goal
  for kind in ${size[failover_kinds]}; do
    r=$(grep "^RESULT kind=$kind " "$work/failover.txt" | cut -d' ' -f2- || true)
    if [[ -z "$r" ]]; then
      echo "failover $kind" >>"$work/no-result"
      row "failover: $kind" "no result" "" "$(tail -2 "$work/failover.err" | tr '\n' ' ')"
      continue
    fi
    case $kind in
      postmaster) goal="gap <= 5 s; lost 0, dup 0" ;;
      switchover) goal="gap <= 3 s; lost 0, dup 0" ;;
      node) goal="gap <= ttl + 5 s; lost 0, dup 0" ;;
      patroni) goal="known limit without a watchdog" ;;
    esac
    row "failover: $kind" "gap s / 5xx / errors / lost / duplicates / restarts" "$goal" \
      "$(field "$r" gap_s) / $(field "$r" fivexx) / $(field "$r" errors) / $(field "$r" lost) / $(field "$r" dup) / $(field "$r" restarts)$(field "$r" error | sed 's/^./; error &/')"
    row "" "acknowledged writes; stored without a 2xx; /health not 200; leader; whole again after" "" \
      "$(field "$r" acked); $(field "$r" unacked_stored); $(field "$r" health_bad); $(field "$r" leader); $(field "$r" whole_again) in $(field "$r" ready_after_s) s"
  done
  unset HA_PORT HA_NODES HA_TTL HA_DATABASE
}

drill_soak() {
  [[ -d "$root/tests/realtime/node_modules" ]] ||
    (cd "$root/tests/realtime" && npm ci --no-audit --no-fund --loglevel=error)
  local minutes=${size[soak_minutes]} load r driver ride admin_token
  driver=$(psql_ -d "$db" -At -c "SELECT id FROM \"User\" WHERE role = 'DRIVER' LIMIT 1")
  ride=$(psql_ -d "$db" -At -c "SELECT id FROM \"Ride\" LIMIT 1")
  admin_token=$(/usr/bin/python3 - "$secret" "$pgport" "$db" <<'PY'
import sys, time, uuid, jwt, psycopg2
key, port, db = sys.argv[1], int(sys.argv[2]), sys.argv[3]
conn = psycopg2.connect(host="127.0.0.1", port=port, user="postgres", dbname=db)
conn.autocommit = True
uid = str(uuid.uuid4())
conn.cursor().execute('INSERT INTO "User" (id, name, email, password, role) VALUES (%s, %s, %s, %s, %s)',
                      (uid, "Admin", "soak-admin@drills.local", "x", "ADMIN"))
print(jwt.encode({"sub": uid, "email": "soak-admin@drills.local", "role": "ADMIN",
                  "exp": int(time.time()) + 7200}, key, algorithm="HS256"))
PY
)
  start_service
  load=$(load_average)
  (cd "$root/bench/drills" && /usr/bin/python3 soak.py --port "$port" --pid "$service_pid" --users "$work/users.txt" \
    --admin-token "$admin_token" --driver "$driver" --ride "$ride" --pgport "$pgport" --db "$db" --work "$work" \
    --minutes "$minutes" --conns "${size[soak_conns]}" --rt-clients "${size[soak_rt_clients]}") >"$work/soak.txt" 2>"$work/soak.err" || true
  r=$(result "$work/soak.txt")
  row "soak: $minutes min, mix at half capacity + 2,000 churning realtime clients" \
    "capacity / rate (req/s); requests; 5xx; client errors" "" \
    "$(field "$r" capacity) / $(field "$r" rate); $(field "$r" requests); $(field "$r" fivexx); $(field "$r" errors)"
  row "" "resident memory at 2 min / end (growth, bound 5 %)" "" \
    "$(field "$r" rss2_mb) / $(field "$r" rss_end_mb) MB ($(field "$r" growth_pct) %)"
  row "" "p99 first window / last window ($(field "$r" window_min) min each; bound 1.2x)" "" \
    "$(field "$r" p99_base_ms) / $(field "$r" p99_last_ms) ms ($(field "$r" p99_ratio)x)"
  row "" "writes seen to succeed found exactly once: chat / bookings / transactions" "" \
    "$(field "$r" chat) / $(field "$r" booking) / $(field "$r" txn)"
  row "" "realtime churn" "" "$(field "$r" rt)"
  row "" "load average at the start" "" "$load"
  stop_service
}

# DRILLS=all: every drill this script defines, soak included.
if [[ "$drills" == all ]]; then
  drills=$(declare -F | awk '$3 ~ /^drill_/ { print substr($3, 7) }')
fi
for d in $drills; do
  echo "drill: $d" >&2
  "drill_$d"
done

printf '\n%s\n' "Fault drills ($(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores shared with other work; loopback)"
{
  echo "drill|measure|before (issue)|now"
  echo "---|---|---|---"
  printf '%s\n' "${rows[@]}"
} | column -t -s'|'
if [[ -s "$work/no-result" ]]; then
  echo "drills: no result from $(tr '\n' ' ' <"$work/no-result")" >&2
  exit 1
fi
