# Shared by the benchmarks (source it after scripts/pg.sh): a throwaway
# PostgreSQL cluster in a work folder of its own, stopped together with the
# service the benchmark started (service_pid) when the script exits.
#
#   bench_cluster NAME [server settings...]
#
# sets work (the folder; kept when BENCH_KEEP is set), pgport and service_pid,
# and psql_ runs psql on the cluster as postgres, stopping on the first error.
# bench_admin_row DB adds the user "bench-admin" with the ADMIN role, the
# subject of the benchmarks' administrator tokens: a token is honoured only
# while its user is an administrator.
# bench_drivers DB N SECRET adds the drivers bench-1 .. bench-N and prints
# "id token" for each, tokens signed with SECRET and valid for an hour.

bench_cluster() {
  local name=$1
  shift
  work=$(mktemp -d "/tmp/velmio-bench-$name.XXXXXX")
  chmod 755 "$work"  # the cluster owner must reach its folder inside
  service_pid=
  trap bench_cleanup EXIT
  pgport=${BENCH_PGPORT:-$(pg_free_port)}  # BENCH_PGPORT: a port of your choosing
  pg_cluster_start "$work/pg" "$pgport" fsync=off synchronous_commit=off full_page_writes=off "$@" >/dev/null
}

bench_cleanup() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null || true
  pg_cluster_stop "$work/pg"
  if [[ -n "${BENCH_KEEP:-}" ]]; then echo "kept $work" >&2; else rm -rf -- "$work"; fi
}

psql_() { psql -X -q -h 127.0.0.1 -p "$pgport" -U postgres -v ON_ERROR_STOP=1 "$@"; }

bench_admin_row() {
  psql_ -d "$1" -c "INSERT INTO \"User\" (id, name, email, password, role)
    VALUES ('bench-admin', 'Bench Admin', 'admin@bench.local', 'not-a-login', 'ADMIN')
    ON CONFLICT DO NOTHING" >/dev/null
}

bench_drivers() {
  psql_ -d "$1" -v users="$2" >/dev/null <<'SQL'
INSERT INTO "User" (id, name, email, password, role)
SELECT 'bench-' || g, 'Bench ' || g, 'bench-' || g || '@bench.local', 'not-a-login', 'DRIVER'
FROM generate_series(1, :users) g;
SQL
  /usr/bin/python3 - "$2" "$3" <<'PY'
import sys, time, jwt
n, key = int(sys.argv[1]), sys.argv[2]
exp = int(time.time()) + 3600
for i in range(1, n + 1):
    uid = "bench-%d" % i
    print(uid, jwt.encode({"sub": uid, "email": uid + "@bench.local", "role": "DRIVER", "exp": exp}, key,
                          algorithm="HS256"))
PY
}
