#!/usr/bin/env bash
# Match-search benchmark: GET /matching against pgbench running the same
# request's statements (energy points, candidates, ratings) as one script, at
# N = 10,000 and N = 1,000,000 open rides with 50,000 active energy points,
# plus GET /matching at 10,000 rides on the tables alone (no indexes).
#
#   bench/matching_run.sh            (the service of BENCH_BUILD=build-release, or VELMIO_BIN)
#   BENCH_SIZES="10000" BENCH_BARE_SIZES="" BENCH_SECONDS=10 BENCH_ROUNDS=1 bench/matching_run.sh
#
# Everything runs on loopback: a private PostgreSQL cluster in a temporary
# folder, the service on a free port, wrk and pgbench as clients. Each size
# takes its fill time plus BENCH_ROUNDS (default 3) rounds of wrk then pgbench,
# BENCH_SECONDS each; the rounds alternate so that both sides see the same
# machine, and each figure is the median over the rounds (the ratio: the
# median of the per-round ratios). Prints one line per run and the ratios the
# search is held to:
#   service req/s / pgbench tx/s, at each size          (goal: at least 0.6)
#   p50 at 1,000,000 rides / p50 at 10,000 rides        (goal: at most 3)
# Each round also times searches with coordinates outside the usual ranges,
# next to the ordinary one (BENCH_ODD=0 leaves them out):
#   pole      latitude 91 (a place near the North Pole, with no rides)
#   mirrored  the query's pickup and drop-off written past the South Pole (the
#             same places, so the same matches)
#   mixed     the ordinary search while as many clients send the pole one
# and prints, per size, each one's p50 / the ordinary search's p50 (goal for
# pole and mirrored: at most 5; twice as many clients make the mixed one about
# x2), then the same three searches from one client alone (median of 5).
#
# REPLICA=1: GET /matching (at 1,000,000 rides unless BENCH_SIZES says) on a
# process reading from the primary alone beside one reading from a streaming
# replica, rounds alternating; see bench/matching_replica.sh.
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
sizes=${BENCH_SIZES:-"10000 1000000"}
bare_sizes=${BENCH_BARE_SIZES-"10000"}
seconds=${BENCH_SECONDS:-15}
conns=${BENCH_CONNECTIONS:-8}
rounds=${BENCH_ROUNDS:-3}
cluster=${BENCH_CLUSTER:-100}
points=${BENCH_POINTS:-50000}

# The query: Gonzaga to Ponta da Praia (Santos), where the fill puts its cluster.
plat=-23.9680 plng=-46.3330 dlat=-23.9850 dlng=-46.3000
url="/matching?pickupLat=$plat&pickupLng=$plng&dropoffLat=$dlat&dropoffLng=$dlng"
odd=${BENCH_ODD:-1}
pole_url="/matching?pickupLat=91&pickupLng=0&dropoffLat=0&dropoffLng=0"
mirrored_url=$(awk -v a="$plat" -v b="$plng" -v c="$dlat" -v d="$dlng" 'BEGIN {
  printf "/matching?pickupLat=%.4f&pickupLng=%.4f&dropoffLat=%.4f&dropoffLng=%.4f", -180 - a, b + 180, -180 - c, d + 180 }')

bench_cluster match shared_buffers=256MB max_connections=100

# The request's statements as the sources hold them, with pgbench variables
# in place of their parameters; the variables' values are the ones the service
# computes for the query (see bench_vars below).
/usr/bin/python3 - "$root" >"$work/request.sql" <<'PY'
import re, sys
sys.path.insert(0, sys.argv[1] + "/tests/integration")
from sql_texts import service_sql
statements, _ = service_sql(sys.argv[1] + "/src")
def one(pred):
    found = [s for s in statements if pred(s)]
    assert len(found) == 1, found
    return found[0]
energy = one(lambda s: '"EnergyPoint"' in s and "<@ $1::box" in s)
candidates = one(lambda s: "<@ $2::box" in s)
ratings = one(lambda s: s.startswith('SELECT "receiverId", AVG(stars)'))
def bind(sql, names):
    return re.sub(r"\$(\d+)", lambda m: ":" + names[int(m.group(1)) - 1], sql)
print(bind(energy, ["ebox"]) + ";")
print(bind(candidates, ["since", "obox", "dbox"]) + ";")
print(bind(ratings, ["drivers"]) + ";")
PY

# -D options for pgbench: the boxes the service draws around the pickup and
# drop-off, the candidate window's start and the matched drivers' ids (one per
# match, as the service sends them; $1 is the reply of GET /matching).
bench_vars() {
  /usr/bin/python3 - "$plat" "$plng" "$dlat" "$dlng" "$1" <<'PY'
import datetime, json, math, sys
plat, plng, dlat, dlng = map(float, sys.argv[1:5])
R, PI = 6371000.0, 3.141592653589793
def box(lat, lng, radius):
    d = radius / R
    dl = d * (180 / PI)
    dg = math.asin(math.sin(d) / math.cos(lat / (180 / PI))) * (180 / PI)
    return "(%r,%r),(%r,%r)" % (lng - dg, lat - dl, lng + dg, lat + dl)
since = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=720)
drivers = "{%s}" % ",".join('"%s"' % m["driverId"] for m in json.load(open(sys.argv[5])))
for name, value in (("ebox", box(plat, plng, 1201)), ("obox", box(plat, plng, 3001)),
                    ("dbox", box(dlat, dlng, 3001)), ("since", since.isoformat()), ("drivers", drivers)):
    print("-D%s=%s" % (name, value))
PY
}

declare -A rps p50 tps ratio
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms() {  # wrk latency text (850.00us, 1.20ms, 2.00s) in milliseconds
  awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000; printf "%.3f", n }'
}

if [[ ${REPLICA:-0} == 1 ]]; then
  # shellcheck source=bench/matching_replica.sh
  source bench/matching_replica.sh
  for n in ${BENCH_SIZES:-1000000}; do replica_run "$n"; done
  exit 0
fi

# run NAME N INDEXES(yes|no)
run() {
  local name=$1 n=$2 indexes=$3 db="bench_$1"
  psql_ -c "CREATE DATABASE $db"
  pg_load_schema --bare -h 127.0.0.1 -p "$pgport" -U postgres -d "$db"
  echo "fill $name: $n rides, $points energy points ..." >&2
  local start
  start=$(date +%s)
  psql_ -d "$db" -v n="$n" -v cluster="$cluster" -v points="$points" -f bench/matching_fill.sql >/dev/null 2>&1
  # Indexes after the rows: building them whole is faster than row by row.
  if [[ $indexes == yes ]]; then
    pg_load_accelerators -h 127.0.0.1 -p "$pgport" -U postgres -d "$db"
    psql_ -d "$db" -c "ANALYZE"
  fi
  echo "fill $name: done in $(($(date +%s) - start)) s" >&2

  local port
  port=$(pg_free_port)
  DATABASE_URL="postgresql://postgres@127.0.0.1:$pgport/$db" PORT=$port JWT_SECRET=bench \
    "$bin" >"$work/service-$name.out" 2>"$work/service-$name.err" &
  service_pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
  sleep 1
  curl -sf "http://127.0.0.1:$port$url" >"$work/reply-$name.json"
  local matches meeting
  matches=$(/usr/bin/python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$work/reply-$name.json")
  meeting=$(/usr/bin/python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(sum(m["suggestedMeetingPoint"] is not None for m in r))' "$work/reply-$name.json")
  local odd_results=""
  if [[ $odd == 1 ]]; then
    local kind
    for kind in pole mirrored; do
      local u="${kind}_url"
      curl -sf "http://127.0.0.1:$port${!u}" >"$work/reply-$name-$kind.json"
      odd_results+=" $kind=$(/usr/bin/python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$work/reply-$name-$kind.json")"
    done
  fi
  local vars
  mapfile -t vars < <(bench_vars "$work/reply-$name.json")
  wrk -t2 -c"$conns" -d2s "http://127.0.0.1:$port$url" >/dev/null 2>&1 || true  # warm-up
  pgbench -n -h 127.0.0.1 -p "$pgport" -U postgres -M extended -c "$conns" -j 2 -T 2 \
    "${vars[@]}" -f "$work/request.sql" "$db" >/dev/null 2>&1
  # One client alone: the median of 5 requests of each search, one at a time.
  local single=""
  if [[ $odd == 1 ]]; then
    local each
    for each in url pole_url mirrored_url; do
      single+=" $(for _ in 1 2 3 4 5; do
        curl -s -o /dev/null -m 120 -w '%{time_total}\n' "http://127.0.0.1:$port${!each}"
      done | awk '{ print $1 * 1000 }' | median)"
    done
  fi

  local r round_rps=() round_p50=() round_p99=() round_tps=() round_ratio=() errors=""
  local round_pole=() round_mirrored=() round_mixed=()
  for ((r = 1; r <= rounds; r++)); do
    wrk -t2 -c"$conns" -d"${seconds}s" --latency "http://127.0.0.1:$port$url" >"$work/wrk.txt" 2>&1 || true
    pgbench -n -h 127.0.0.1 -p "$pgport" -U postgres -M extended -c "$conns" -j 2 -T "$seconds" \
      "${vars[@]}" -f "$work/request.sql" "$db" >"$work/pgbench.txt" 2>&1 ||
      { echo "pgbench failed:" >&2; tail -n 5 "$work/pgbench.txt" >&2; }
    local a b
    a=$(awk '/^Requests\/sec:/ { print $2 }' "$work/wrk.txt")
    b=$(awk '/^tps = / { print $3 }' "$work/pgbench.txt")
    round_rps+=("${a:-0}")
    round_tps+=("${b:-0}")
    round_p50+=("$(ms "$(awk '$1 == "50%" { print $2 }' "$work/wrk.txt")")")
    round_p99+=("$(ms "$(awk '$1 == "99%" { print $2 }' "$work/wrk.txt")")")
    round_ratio+=("$(awk -v a="${a:-0}" -v b="${b:-0}" 'BEGIN { print (b > 0 ? a / b : 0) }')")
    errors+=$(awk '/Non-2xx|Socket errors/' "$work/wrk.txt")
    echo "  $name round $r: ${a:-0} req/s, pgbench ${b:-0} tx/s" >&2
    if [[ $odd == 1 ]]; then
      wrk -t2 -c"$conns" -d"${seconds}s" --timeout 60s --latency "http://127.0.0.1:$port$pole_url" >"$work/wrk.txt" 2>&1 || true
      round_pole+=("$(ms "$(awk '$1 == "50%" { print $2 }' "$work/wrk.txt")")")
      errors+=$(awk '/Non-2xx|Socket errors/' "$work/wrk.txt")
      wrk -t2 -c"$conns" -d"${seconds}s" --timeout 60s --latency "http://127.0.0.1:$port$mirrored_url" >"$work/wrk.txt" 2>&1 || true
      round_mirrored+=("$(ms "$(awk '$1 == "50%" { print $2 }' "$work/wrk.txt")")")
      errors+=$(awk '/Non-2xx|Socket errors/' "$work/wrk.txt")
      wrk -t1 -c"$conns" -d"${seconds}s" --timeout 60s "http://127.0.0.1:$port$pole_url" >/dev/null 2>&1 &
      local flood=$!
      wrk -t1 -c"$conns" -d"${seconds}s" --latency "http://127.0.0.1:$port$url" >"$work/wrk.txt" 2>&1 || true
      wait "$flood" || true
      round_mixed+=("$(ms "$(awk '$1 == "50%" { print $2 }' "$work/wrk.txt")")")
      echo "  $name round $r: p50 pole ${round_pole[-1]} ms, mirrored ${round_mirrored[-1]} ms, ordinary beside pole ${round_mixed[-1]} ms" >&2
    fi
  done
  if ! kill "$service_pid" 2>/dev/null; then
    echo "service stopped during the run; its log:" >&2
    tail -n 5 "$work/service-$name.err" >&2
  fi
  wait "$service_pid" 2>/dev/null || true
  service_pid=

  rps[$name]=$(printf '%s\n' "${round_rps[@]}" | median)
  tps[$name]=$(printf '%s\n' "${round_tps[@]}" | median)
  p50[$name]=$(printf '%s\n' "${round_p50[@]}" | median)
  ratio[$name]=$(printf '%s\n' "${round_ratio[@]}" | median)
  local p99
  p99=$(printf '%s\n' "${round_p99[@]}" | median)
  printf '%-16s N=%-8s results=%-4s meeting points=%-4s GET /matching: %8.1f req/s  p50 %7.3f ms  p99 %7.3f ms | pgbench request statements: %8.1f tx/s | ratio %.2f %s\n' \
    "$name" "$n" "$matches" "$meeting" "${rps[$name]}" "${p50[$name]}" "$p99" "${tps[$name]}" "${ratio[$name]}" "$errors"
  if [[ $odd == 1 ]]; then
    local pole mirrored mixed
    pole=$(printf '%s\n' "${round_pole[@]}" | median)
    mirrored=$(printf '%s\n' "${round_mirrored[@]}" | median)
    mixed=$(printf '%s\n' "${round_mixed[@]}" | median)
    awk -v name="$name" -v n="$n" -v o="${p50[$name]}" -v p="$pole" -v m="$mirrored" -v x="$mixed" -v res="$odd_results" \
      'BEGIN { printf "%-16s N=%-8s p50 ordinary %7.3f ms | pole %7.3f ms (x%.2f) | mirrored %7.3f ms (x%.2f) | ordinary beside pole clients %7.3f ms (x%.2f) | results%s (goal: pole and mirrored x <= 5)\n",
               name, n, o, p, (o > 0 ? p / o : 0), m, (o > 0 ? m / o : 0), x, (o > 0 ? x / o : 0), res }'
    read -r so sp sm <<<"$single"
    awk -v name="$name" -v n="$n" -v o="$so" -v p="$sp" -v m="$sm" \
      'BEGIN { printf "%-16s N=%-8s one client: ordinary %7.3f ms | pole %7.3f ms (x%.2f) | mirrored %7.3f ms (x%.2f)",
               name, n, o, p, (o > 0 ? p / o : 0), m, (o > 0 ? m / o : 0) }'
    echo
  fi
  psql_ -c "DROP DATABASE $db"
}

for n in $sizes; do run "indexed_$n" "$n" yes; done
for n in $bare_sizes; do run "bare_$n" "$n" no; done

if [[ -n "${p50[indexed_10000]:-}" && -n "${p50[indexed_1000000]:-}" ]]; then
  awk -v a="${p50[indexed_1000000]}" -v b="${p50[indexed_10000]}" \
    'BEGIN { printf "p50 ratio 1,000,000 / 10,000: %.2f (goal <= 3)\n", a / b }'
fi
for n in $sizes; do
  awk -v n="$n" -v r="${ratio[indexed_$n]}" \
    'BEGIN { printf "req/s ratio service / pgbench at %s: %.2f (median of rounds; goal >= 0.6)\n", n, r }'
done
if [[ -n "${rps[indexed_10000]:-}" && -n "${rps[bare_10000]:-}" ]]; then
  awk -v a="${rps[indexed_10000]}" -v b="${rps[bare_10000]}" \
    'BEGIN { printf "at 10,000 rides: %.1f req/s with the indexes, %.1f on the tables alone (x%.1f)\n", a, b, (b > 0 ? a / b : 0) }'
fi
