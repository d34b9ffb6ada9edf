#!/usr/bin/env bash
# How long a fresh clone takes to build, for two commits side by side:
#   bench/build_time.sh BEFORE AFTER [release|test|debug]
# Each commit is cloned from this repository into a scratch folder and built
# from nothing, without a compiler launcher (a cache would hide the figure):
#   release  what scripts/run.sh builds: build-release, Release, the velmio
#            target with -DVELMIO_TESTS=OFF
#   test     what scripts/test.sh builds: Debug -O0, every target
#   debug    the service's part of that: Debug -O0, the velmio target
#   smallest the clone, the configure step and one small benchmark program
#            (bench_bcrypt_rate): proves the script runs (bench/smoke.sh)
# The two builds alternate (before, after, before, after) when ROUNDS=2; the
# figures are wall time, CPU time (user+sys of every compiler process: on an
# idle 2-core machine the wall time is about half of it, plus the final link)
# and the load average when each build started. Other work on the machine
# inflates the wall time; the CPU time suffers much less.
set -euo pipefail

before=${1:?usage: $0 BEFORE AFTER [release|test|debug|smallest]}
after=${2:?usage: $0 BEFORE AFTER [release|test|debug|smallest]}
kind=${3:-release}
rounds=${ROUNDS:-1}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scratch=$(mktemp -d /tmp/velmio-build-time.XXXXXX)
trap 'rm -rf -- "$scratch"' EXIT

case "$kind" in
  release) config=(-DCMAKE_BUILD_TYPE=Release -DVELMIO_TESTS=OFF -DVELMIO_BENCH=OFF); target=(--target velmio) ;;
  test) config=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0); target=() ;;
  debug) config=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0); target=(--target velmio) ;;
  smallest) config=(-DCMAKE_BUILD_TYPE=Debug -DVELMIO_TESTS=OFF); target=(--target bench_bcrypt_rate) ;;
  *) echo "kind: release, test, debug or smallest" >&2; exit 2 ;;
esac

# build COMMIT LABEL: prints "LABEL wall cpu load"
build() {
  local dir=$scratch/$2 load
  rm -rf -- "$dir"
  git clone -q --no-checkout "$root" "$dir"
  git -C "$dir" checkout -q "$1"
  load=$(cut -d' ' -f1 /proc/loadavg)
  /usr/bin/time -f '%e %U %S' -o "$dir.time" bash -c '
    cmake -S "$1" -B "$1/build" "${@:3}" >/dev/null &&
    cmake --build "$1/build" -j2 $2 >/dev/null' _ "$dir" "${target[*]}" "${config[@]}"
  read -r wall user sys <"$dir.time"
  printf '%s %s %s %s\n' "$2" "$wall" "$(echo "$user + $sys" | bc)" "$load"
  rm -rf -- "$dir"
}

results=()
for ((r = 1; r <= rounds; r++)); do
  results+=("$(build "$before" before)")
  results+=("$(build "$after" after)")
done

printf '%-8s %10s %10s %8s   (%s build, %s)\n' commit "wall s" "cpu s" load "$kind" "$(nproc) cores"
printf '%s\n' "${results[@]}" | awk '{printf "%-8s %10.1f %10.1f %8s\n", $1, $2, $3, $4}'
printf '%s\n' "${results[@]}" | awk '
  { w[$1] += $2; c[$1] += $3; n[$1]++ }
  END { printf "after/before: wall %.2f, cpu %.2f\n", (w["after"]/n["after"])/(w["before"]/n["before"]),
                                                      (c["after"]/n["after"])/(c["before"]/n["before"]) }'
