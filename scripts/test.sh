#!/usr/bin/env bash
# Builds the service and its tests and runs the whole test suite against a
# throwaway PostgreSQL cluster: ./scripts/test.sh
# Works on a fresh clone, as root or not, without a terminal.
#
#   VELMIO_TEST_BUILD_DIR   build folder (default build)
#   VELMIO_TEST_CXX_FLAGS   extra compiler and linker flags for every target of
#                           that folder (scripts/sanitize.sh sets them)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=scripts/pg.sh
source scripts/pg.sh

scripts/deps.sh test

build=${VELMIO_TEST_BUILD_DIR:-build}
# Tests need correct code, not fast code: an unoptimised build without debug
# information compiles in a fraction of the time on two cores. Benchmarks use
# their own release build (build-release).
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
  "-DCMAKE_CXX_FLAGS=${VELMIO_TEST_CXX_FLAGS:-}" >/dev/null
cmake --build "$build" -j2

# Node-based test clients: install their locked dependencies.
for lock in tests/*/package-lock.json; do
  [[ -f "$lock" ]] || continue
  (cd "$(dirname "$lock")" && npm ci --no-audit --no-fund --loglevel=error)
done

# Every fuzz target a few seconds on its corpus (clang, its own build folder):
# a crash, leak, timeout or failed property fails the run. It runs before the
# suites so that the test summary is the run's last word.
scripts/fuzz.sh --seconds 3

pgdir=$(mktemp -d /tmp/velmio-test-pg.XXXXXX)
cleanup() {
  pg_cluster_stop "$pgdir"
  rm -rf -- "$pgdir"
}
trap cleanup EXIT

port=$(pg_free_port)
# Durability is irrelevant for a cluster that lives as long as the tests.
pg_cluster_start "$pgdir" "$port" fsync=off synchronous_commit=off full_page_writes=off \
  max_connections=300

# Two templates: the tables with our indexes (what most suites run on), and
# the tables alone, on which suites check that no statement needs more.
export PGHOST=127.0.0.1 PGPORT=$port PGUSER=postgres
export VELMIO_TEMPLATE_DB=velmio_template VELMIO_BARE_TEMPLATE_DB=velmio_bare
"$PG_BIN/createdb" velmio_template
pg_load_schema -d velmio_template
"$PG_BIN/createdb" velmio_bare
pg_load_schema --bare -d velmio_bare

ctest --test-dir "$build" --output-on-failure -j2
