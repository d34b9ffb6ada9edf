#!/usr/bin/env bash
# Builds the fuzz targets with clang into their own build folder and runs each
# for a given time on its corpus (fuzz/corpus/<target>), then prints the
# executions and findings per target. Exits non-zero on any finding.
#
#   scripts/fuzz.sh [--seconds N] [--runs N] [--build-only] [target ...]
#
# With --runs a target stops after that many executions or after --seconds,
# whichever comes first.
#
# Targets are named after their source in fuzz/ (http_request, read_body, ...);
# all of them by default. Inputs found along the way go to a scratch folder:
# the corpus in the repository only changes by hand. A crash, leak, timeout or
# failed property leaves its input in build-fuzz/findings/<target>/; replay it
# with build-fuzz/fuzz/fuzz_<target> <file>.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

seconds=60
runs=
build_only=0
targets=()
while (($#)); do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build-only) build_only=1; shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

build=${VELMIO_FUZZ_BUILD_DIR:-build-fuzz}
# -O2: the instrumented targets run about half as fast again as with -O1;
# set VELMIO_FUZZ_OPT=-O1 for reports that follow the source more closely.
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="${VELMIO_FUZZ_OPT:--O2} -g" -DVELMIO_FUZZ=ON >/dev/null
cmake --build "$build" -j2 --target fuzz_all
((build_only)) && exit 0

if ((${#targets[@]} == 0)); then
  for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

scratch=$(mktemp -d /tmp/velmio-fuzz.XXXXXX)
trap 'rm -rf -- "$scratch"' EXIT
export UBSAN_OPTIONS=print_stacktrace=1

failed=0
report=()
for t in "${targets[@]}"; do
  bin="$build/fuzz/fuzz_$t"
  [[ -x "$bin" ]] || { echo "fuzz: no target $t" >&2; exit 2; }
  mkdir -p "$scratch/$t/corpus" "$scratch/$t/findings" fuzz/corpus/"$t"
  args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$scratch/$t/findings/")
  [[ -f fuzz/dict/$t.dict ]] && args+=(-dict=fuzz/dict/$t.dict)
  [[ -n "$runs" ]] && args+=(-runs="$runs")
  echo "fuzz: $t for ${seconds}s${runs:+ or $runs runs}" >&2
  rc=0
  started=$SECONDS
  "$bin" "${args[@]}" "$scratch/$t/corpus" "fuzz/corpus/$t" >"$scratch/$t/log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$t/log" | tail -1)
  # Slow units only say the machine was busy; crashes, leaks, timeouts and
  # running out of memory are findings.
  findings=$(find "$scratch/$t/findings" -type f ! -name 'slow-unit-*' | wc -l)
  if ((rc != 0 || findings > 0)); then
    failed=1
    mkdir -p "$build/findings/$t"
    cp -- "$scratch/$t/findings/"* "$build/findings/$t/" 2>/dev/null || true
    echo "---- $t (exit $rc) ----" >&2
    grep -E 'ERROR|property failed|SUMMARY|runtime error|Test unit written' "$scratch/$t/log" | head -20 >&2 || true
  fi
  took=$((SECONDS - started))
  report+=("$(printf '%-18s %8s %12s %10s %9s' "$t" "${took}s" "${execs:-?}" \
    "$(( ${execs:-0} / (took > 0 ? took : 1) ))" "$findings")")
done

printf '%-18s %8s %12s %10s %9s\n' target time executions "exec/s" findings
printf '%s\n' "${report[@]}"
exit $failed
