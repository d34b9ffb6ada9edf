# Replica mode of bench/matching_run.sh (REPLICA=1), sourced by it: GET
# /matching at N rides on two processes side by side, one reading from the
# primary alone and one with DATABASE_REPLICA_URLS naming a streaming replica
# of the same cluster (pg_basebackup -R, on this machine). Each process has
# a copy of the database of its own (bench_a, bench_b), so that the servers'
# own counts tell whose statements they ran. Rounds alternate between the
# two. Prints per process: req/s, p50 and the database CPU time per search
# (user + system time of the servers' processes, from /proc, over the
# requests of the round), and the scans of bench_b's "Ride" each server
# counted over the whole run (the primary's must be 0).
#
#   REPLICA=1 bench/matching_run.sh                       (N = 1,000,000)
#   REPLICA=1 BENCH_SIZES=10000 BENCH_SECONDS=5 bench/matching_run.sh

# CPU seconds used so far by the cluster whose postmaster.pid is in $1.
cluster_cpu() {
  local pm
  pm=$(head -n 1 "$1/postmaster.pid")
  {
    echo "$pm"
    pgrep -P "$pm" || true
  } | while read -r pid; do
    awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || true
  done | awk -v hz="$(getconf CLK_TCK)" '{ s += $1 } END { printf "%.2f", s / hz }'
}

# Scans of "Ride" counted by the server on port $1 in database $2 (a
# session reports its counts up to about ten seconds after its statements).
ride_scans() {
  psql -X -q -At -h 127.0.0.1 -p "$1" -U postgres -d "$2" -c \
    "SELECT COALESCE(seq_scan, 0) + COALESCE(idx_scan, 0) FROM pg_stat_user_tables WHERE relname = 'Ride'"
}

replica_bench_stop() {
  [[ -z "${pid_a:-}${pid_b:-}" ]] || kill ${pid_a:-} ${pid_b:-} 2>/dev/null || true
  pg_cluster_stop "$work/replica"
  bench_cleanup
}

replica_run() {
  local n=$1 db=bench_a
  psql_ -c "CREATE DATABASE $db"
  pg_load_schema --bare -h 127.0.0.1 -p "$pgport" -U postgres -d "$db"
  echo "fill: $n rides, $points energy points ..." >&2
  psql_ -d "$db" -v n="$n" -v cluster="$cluster" -v points="$points" -f bench/matching_fill.sql >/dev/null 2>&1
  pg_load_accelerators -h 127.0.0.1 -p "$pgport" -U postgres -d "$db"
  psql_ -d "$db" -c "ANALYZE"
  psql_ -c "CREATE DATABASE bench_b TEMPLATE $db"
  psql_ -c "CHECKPOINT"

  echo "replica: base backup ..." >&2
  replport=$(pg_free_port)
  mkdir -p "$work/replica"
  [[ $(id -u) -ne 0 ]] || chown postgres:postgres "$work/replica"
  chmod 700 "$work/replica"
  pg_as_owner "$PG_BIN/pg_basebackup" -h 127.0.0.1 -p "$pgport" -U postgres -D "$work/replica/data" -R -X stream -c fast
  pg_cluster_start "$work/replica" "$replport" hot_standby=on fsync=off synchronous_commit=off \
    shared_buffers=256MB max_connections=100 >/dev/null
  # Both processes and the replica go when the script exits (globals: the
  # trap runs outside this function).
  pid_a= pid_b=
  trap replica_bench_stop EXIT

  local port_a port_b
  port_a=$(pg_free_port)
  DATABASE_URL="postgresql://postgres@127.0.0.1:$pgport/$db" PORT=$port_a JWT_SECRET=bench \
    "$bin" >"$work/service-a.out" 2>"$work/service-a.err" &
  pid_a=$!
  port_b=$(pg_free_port)
  sleep 12  # the counts of the fill and the checks are in
  local b_primary0 b_replica0
  b_primary0=$(ride_scans "$pgport" bench_b)
  b_replica0=$(ride_scans "$replport" bench_b)
  DATABASE_URL="postgresql://postgres@127.0.0.1:$pgport/bench_b" PORT=$port_b JWT_SECRET=bench \
    DATABASE_REPLICA_URLS="postgresql://postgres@127.0.0.1:$replport/bench_b" \
    "$bin" >"$work/service-b.out" 2>"$work/service-b.err" &
  pid_b=$!
  for port in "$port_a" "$port_b"; do
    for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
  done
  for _ in $(seq 100); do grep -q "replica 1 serves reads" "$work/service-b.err" && break; sleep 0.1; done
  grep -q "replica 1 serves reads" "$work/service-b.err" || { echo "the replica never served reads" >&2; exit 1; }
  local same
  same=$(cmp -s <(curl -sf "http://127.0.0.1:$port_a$url") <(curl -sf "http://127.0.0.1:$port_b$url") && echo yes || echo NO)
  for port in "$port_a" "$port_b"; do wrk -t2 -c"$conns" -d2s "http://127.0.0.1:$port$url" >/dev/null 2>&1 || true; done

  local r side port rps_a=() rps_b=() p50_a=() p50_b=() ratios=()
  local scans_primary=0 scans_replica=0 requests_b=0 cpu_a=() cpu_b=()
  for ((r = 1; r <= rounds; r++)); do
    for side in a b; do
      port=port_$side
      local c0 d0
      c0=$(cluster_cpu "$work/pg/data")
      d0=$(cluster_cpu "$work/replica/data")
      wrk -t2 -c"$conns" -d"${seconds}s" --latency "http://127.0.0.1:${!port}$url" >"$work/wrk.txt" 2>&1 || true
      local c1 d1 req rate p50v
      c1=$(cluster_cpu "$work/pg/data")
      d1=$(cluster_cpu "$work/replica/data")
      req=$(awk '/requests in/ { print $1 }' "$work/wrk.txt")
      rate=$(awk '/^Requests\/sec:/ { print $2 }' "$work/wrk.txt")
      p50v=$(ms "$(awk '$1 == "50%" { print $2 }' "$work/wrk.txt")")
      local cpu
      cpu=$(awk -v a="$c0" -v b="$c1" -v c="$d0" -v d="$d1" -v q="${req:-0}" 'BEGIN { printf "%.3f", (q > 0 ? ((b - a) + (d - c)) * 1000 / q : 0) }')
      if [[ $side == a ]]; then
        rps_a+=("${rate:-0}"); p50_a+=("$p50v"); cpu_a+=("$cpu")
      else
        rps_b+=("${rate:-0}"); p50_b+=("$p50v"); cpu_b+=("$cpu")
        requests_b=$((requests_b + ${req:-0}))
        ratios+=("$(awk -v a="${rps_a[-1]}" -v b="${rate:-0}" 'BEGIN { print (a > 0 ? b / a : 0) }')")
      fi
      echo "  round $r $side: ${rate:-0} req/s, p50 $p50v ms, database CPU $cpu ms/search, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
    done
  done
  kill $pid_a $pid_b 2>/dev/null || true
  wait $pid_a $pid_b 2>/dev/null || true
  pid_a= pid_b=
  sleep 12  # the servers' last counts come in
  scans_primary=$(($(ride_scans "$pgport" bench_b) - b_primary0))
  scans_replica=$(($(ride_scans "$replport" bench_b) - b_replica0))

  local ra rb pa pb ca cb ratio
  ra=$(printf '%s\n' "${rps_a[@]}" | median); rb=$(printf '%s\n' "${rps_b[@]}" | median)
  pa=$(printf '%s\n' "${p50_a[@]}" | median); pb=$(printf '%s\n' "${p50_b[@]}" | median)
  ca=$(printf '%s\n' "${cpu_a[@]}" | median); cb=$(printf '%s\n' "${cpu_b[@]}" | median)
  ratio=$(printf '%s\n' "${ratios[@]}" | median)
  printf 'primary alone   N=%-8s GET /matching: %8.1f req/s  p50 %7.3f ms  database CPU %6.3f ms/search\n' "$n" "$ra" "$pa" "$ca"
  printf 'with a replica  N=%-8s GET /matching: %8.1f req/s  p50 %7.3f ms  database CPU %6.3f ms/search (both servers)\n' "$n" "$rb" "$pb" "$cb"
  printf 'the process with a replica, whole run (%s requests in its rounds): scans of "Ride" on the primary %s, on the replica %s; same reply: %s\n' \
    "$requests_b" "$scans_primary" "$scans_replica" "$same"
  printf 'req/s ratio with replica / primary alone: %.2f (median of rounds; goal >= 0.9), load average %s\n' "$ratio" "$(cut -d' ' -f1-3 /proc/loadavg)"
  psql_ -c "DROP DATABASE $db" >/dev/null 2>&1 || true
  psql_ -c "DROP DATABASE bench_b" >/dev/null 2>&1 || true
}
