# Shared by the benchmarks (source it from the checkout's root): the build
# folder whose programs they run, and those programs built with the code.
#
#   BENCH_BUILD  the build folder (default build-release). A folder without a
#                CMake cache is configured as a release build of the service
#                and the benchmark programs (no tests); one configured with
#                the benchmark programs off (scripts/run.sh's) gets them on.
#                bench/smoke.sh points it at the test build (build).
#   VELMIO_BIN   the service binary to run instead of the folder's own.
#
# bench_build TARGET...  builds those targets there (nothing to do when they
# are current) and sets the programs' paths as programs.sh names them:
# velmio, conformance_server, bcrypt_rate, redis_fanout_server, ...
# (bench/CMakeLists.txt). Builds of one folder wait for each other.

bench_build() {
  local dir=${BENCH_BUILD:-build-release} targets=() t
  [[ "$dir" == /* ]] || dir=$root/$dir
  for t in "$@"; do
    [[ "$t" == velmio && -n "${VELMIO_BIN:-}" ]] || targets+=("$t")
  done
  mkdir -p "$dir"
  (
    flock 9
    if [[ ! -f "$dir/CMakeCache.txt" ]]; then
      echo "bench: configuring a release build in $dir" >&2
      cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVELMIO_TESTS=OFF -DVELMIO_BENCH=ON >/dev/null
    elif ! grep -q '^VELMIO_BENCH:BOOL=ON$' "$dir/CMakeCache.txt" || [[ ! -f "$dir/bench/programs.sh" ]]; then
      cmake -S "$root" -B "$dir" -DVELMIO_BENCH=ON >/dev/null
    fi
    if ((${#targets[@]})); then
      cmake --build "$dir" --target "${targets[@]}" -j2 >"$dir/bench/build.log" 2>&1 ||
        { tail -n 30 "$dir/bench/build.log" >&2; echo "bench: building ${targets[*]} in $dir failed" >&2; exit 1; }
    fi
  ) 9>"$dir/.bench-build.lock" || exit 1
  # shellcheck source=/dev/null
  source "$dir/bench/programs.sh"
  velmio=${VELMIO_BIN:-$velmio}
}
