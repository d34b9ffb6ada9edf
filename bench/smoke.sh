#!/usr/bin/env bash
# Every benchmark script under bench/ at its smallest settings (a second or
# two per phase, the smallest sizes, one round), and every drill of
# bench/drills.sh on its own (DRILL_SIZE=smallest): proves that each still
# builds, starts, runs to its end and prints its figures. The figures of this run prove nothing and are not
# shown. A script fails the smoke when it exits non-zero, prints no figure line
# (its closing line with a number in it), or runs past SMOKE_TIMEOUT seconds.
#
#   bench/smoke.sh                     (BENCH_BUILD=build: the test build)
#   SMOKE_ONLY="health drill_stop" bench/smoke.sh
#   SMOKE_KEEP=1 bench/smoke.sh        keep every script's output (the folder is printed)
#   SMOKE_JOBS=1 bench/smoke.sh        one script at a time (default 2 at once)
#
# It runs the programs of the unoptimised test build that scripts/test.sh (CI)
# has just made, so it compiles nothing of its own. A script found under
# bench/ that the table below neither runs nor names as a helper fails the
# smoke: a new benchmark joins the table when it is written.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
export BENCH_BUILD=${BENCH_BUILD:-build}
unset VELMIO_BIN
timeout_s=${SMOKE_TIMEOUT:-240}

# name | command with its smallest settings | figure line (extended regular
# expression).
smokes=(
  "admin_dashboard|BENCH_SCALES=1 BENCH_REQUESTS=1 BENCH_ROUNDS=1 BENCH_REPEAT=1 bench/admin_dashboard_run.sh|^scale 1 .* ratio [0-9]"
  "build_time|bench/build_time.sh HEAD HEAD smallest|^after/before: wall [0-9]"
  "finance_money|BENCH_SECONDS=1 bench/finance_money.sh|equals its records: yes"
  "finance_reports|BENCH_SIZES=1000 BENCH_SECONDS=1 bench/finance_reports.sh|^N=1000 .* ratio [0-9]"
  "image_resources|CONNS=2 SECONDS_UNDER_LOAD=1 bench/image_resources.sh|^under the mix .* req/s"
  "health|DURATION=1s ROUNDS=1 CONNECTIONS=4 THREADS=1 bench/health.sh|^median ratio velmio/nginx: [0-9]"
  "login_storm|DURATION=3 ROUNDS=1 LOGIN_CONNECTIONS=2 BCRYPT_THREADS=1 bench/login_storm.sh|^median ratio logins/raw bcrypt: [0-9]"
  "matching|BENCH_SIZES=1000 BENCH_BARE_SIZES= BENCH_SECONDS=1 BENCH_ROUNDS=1 BENCH_POINTS=100 BENCH_CONNECTIONS=2 bench/matching_run.sh|^req/s ratio service / pgbench at 1000: [0-9]"
  "matching_replica|REPLICA=1 BENCH_SIZES=1000 BENCH_SECONDS=1 BENCH_ROUNDS=1 BENCH_POINTS=100 BENCH_CONNECTIONS=2 bench/matching_run.sh|^req/s ratio with replica / primary alone: [0-9]"
  "metrics_cost|SECONDS_PER_RUN=1 ROUNDS=1 CONNECTIONS=4 POS_CONNECTIONS=4 BENCH_USERS=20 bench/metrics_cost.sh|^median ratio metrics/plain, .*: [0-9]"
  "micro|JSON_ROWS=100 JSON_ROUNDS=2 BODY_MB=0.1 METRICS_REQUESTS=10000 POOL_STATEMENTS=640 bench/micro.sh|^ratio pool/blocking: [0-9]"
  "partner_dashboard|BENCH_SECONDS=1 BENCH_ROUNDS=1 BENCH_REPEATS=1 BENCH_POINTS=4 bench/partner_dashboard.sh|^p50 tenfold / p50 base: [0-9]"
  "positions|BENCH_USERS=20 BENCH_SECONDS=1 ROUNDS=1 BENCH_CONNECTIONS=4 PACED_CONNECTIONS=2 bench/positions_run.sh|^median ratio service / pgbench: [0-9]"
  "realtime|CLIENTS=20 ROUNDS=1 bench/realtime/run.sh|^delivery rate: .* = [0-9]"
  "redis_fanout|CLIENTS=20 ROUNDS=1 bench/redis_fanout.sh|^cross / single += [0-9]"
  "rights_snapshot|USERS=1000 RUNS=1 bench/rights_snapshot.sh|^with accelerators.sql .* [0-9.]+ ms"
)
# Every drill of bench/drills.sh on its own, first: the longest.
drills=()
for d in $(sed -n 's/^drill_\([a-z_]*\)() {$/\1/p' bench/drills.sh); do
  drills+=("drill_$d|DRILL_SIZE=smallest DRILLS=$d bench/drills.sh|^Fault drills")
done
smokes=("${drills[@]}" "${smokes[@]}")
scripts_run=" bench/drills.sh "
# Sourced by the scripts above, or not a benchmark of its own. first_run.sh's
# one size is a fresh clone's whole release build without a compiler cache
# (about 150 s of both cores), more than this run may add to CI: run it by
# hand (bench/README.md).
helpers=(bench/bench_build.sh bench/bench_cluster.sh bench/matching_replica.sh bench/smoke.sh bench/first_run.sh)

status=0
for entry in "${smokes[@]}"; do
  command=${entry#*|}
  command=${command%|*}
  for word in $command; do [[ "$word" == bench/*.sh ]] && scripts_run+="$word "; done
done
for script in bench/*.sh bench/*/*.sh; do
  [[ "$scripts_run" == *" $script "* ]] && continue
  printf '%s\n' "${helpers[@]}" | grep -qxF "$script" && continue
  echo "smoke: $script is neither run nor named as a helper in bench/smoke.sh" >&2
  status=1
done

logs=$(mktemp -d /tmp/velmio-smoke.XXXXXX)
# run_one NAME COMMAND FIGURE: its output in NAME.log, its verdict in NAME.verdict
run_one() {
  local t0 code=0 took
  t0=$(date +%s)
  timeout --kill-after=10 "$timeout_s" bash -c "$2" </dev/null >"$logs/$1.log" 2>&1 || code=$?
  took=$(($(date +%s) - t0))
  if [[ $code -ne 0 ]]; then
    echo "FAILED: exit status $code$([[ $code -eq 124 ]] && echo " (past ${timeout_s} s)") after $took s" >"$logs/$1.verdict"
  elif ! grep -Eq "$3" "$logs/$1.log"; then
    echo "FAILED: no figure line /$3/ after $took s" >"$logs/$1.verdict"
  else
    echo "ok   $took s" >"$logs/$1.verdict"
  fi
}

# SMOKE_JOBS scripts at once: most of their time is spent starting servers
# and waiting, and their figures do not matter here.
start=$(date +%s)
names=()
for entry in "${smokes[@]}"; do
  IFS='|' read -r name command figure <<<"$entry"
  if [[ -n "${SMOKE_ONLY:-}" && " $SMOKE_ONLY " != *" $name "* ]]; then continue; fi
  while (($(jobs -rp | wc -l) >= ${SMOKE_JOBS:-2})); do wait -n || true; done
  run_one "$name" "$command" "$figure" &
  names+=("$name")
done
wait
ran=${#names[@]}
for name in "${names[@]}"; do
  verdict=$(cat "$logs/$name.verdict" 2>/dev/null || echo "FAILED: no verdict")
  printf 'smoke: %-18s %s\n' "$name" "$verdict"
  if [[ "$verdict" != ok* ]]; then
    status=1
    tail -n 25 "$logs/$name.log" | sed 's/^/    /'
  fi
done

printf 'smoke: %d benchmark runs in %d s (%s), load average %s: %s\n' "$ran" "$(($(date +%s) - start))" \
  "$BENCH_BUILD" "$(cut -d' ' -f1-3 /proc/loadavg)" "$([[ $status -eq 0 ]] && echo "all ran" || echo FAILED)"
if [[ -n "${SMOKE_KEEP:-}" ]]; then echo "smoke: output kept in $logs"; else rm -rf -- "$logs"; fi
exit "$status"
