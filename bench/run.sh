#!/bin/sh
# Builds the benchmarks twice, Release at -O2 and at -O3, runs the two
# programs in turn, one repetition each at a time, and prints the medians
# side by side (bench/report.py).
# Usage: bench/run.sh [--native] [--reps N] [--threads N] [--quick] [--plot]
#                     [Google Benchmark options...]
#   --native   add -march=native to both builds (build directories of their own)
#   --threads N  ZUMATRIX_THREADS=N and OPENBLAS_NUM_THREADS=N, for the
#              *_cores cases (bench/inverse_threads.sh); one thread otherwise
#   --reps N   interleaved repetitions per build (default 5)
#   --quick    the -O2 build only, every case once, briefly and at its smaller
#              sizes (a smoke test, not a measurement)
#   --plot     also draw time against N for each operation, bench/plots/*.png
#              (needs gnuplot)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
name="build-bench"
arch=""
reps=5
levels="O2 O3"
quick=""
plot=""
threads=""

while [ $# -gt 0 ]; do
  case "$1" in
    --native) name="build-bench-native"; arch="-march=native"; shift ;;
    --reps) reps="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --quick) quick=1; reps=1; levels="O2"; shift ;;
    --plot) plot=1; shift ;;
    *) break ;;
  esac
done

# The CPUs this process may use (taskset, cgroups).
jobs=$(nproc 2>/dev/null || echo 4)

for level in $levels; do
  build="$root/$name-$level"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$arch" \
    -DCMAKE_CXX_FLAGS_RELEASE="-$level -DNDEBUG" -DZUMATRIX_BENCH=ON -DZUMATRIX_TEST=OFF \
    -DZUMATRIX_DEMO=OFF -DZUMATRIX_INSTALL=OFF >/dev/null
  cmake --build "$build" --target zumatrix_bench -j"$jobs" >/dev/null
  if [ ! -x "$build/bench/zumatrix_bench" ]; then
    echo "zumatrix_bench was not built: Google Benchmark or Eigen 3 is missing" >&2
    exit 1
  fi
  rm -f "$build"/bench-*.json "$build/bench-console.txt"
done

# OpenBLAS on one thread, with the kernel and cache sizes it detects itself,
# and zumatrix on one unless asked for more.
unset OPENBLAS_CORETYPE OPENBLAS_L2_SIZE
if [ -n "$threads" ]; then
  export ZUMATRIX_THREADS="$threads" OPENBLAS_NUM_THREADS="$threads" OMP_NUM_THREADS="$threads"
else
  unset ZUMATRIX_THREADS
  export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
fi
"$root/$name-${levels%% *}/bench/zumatrix_bench" --peers

# The smoke test leaves out the large sizes, which take seconds each.
small=""
if [ -n "$quick" ]; then
  small="--benchmark_min_time=0.01"
  filter="--benchmark_filter=-/(100|200|400|1024|2048)$|^rank/.*/500$|^(inv|solve)[a-z0-9_]*/[a-z_]+/(500|1000)$"
fi

rep=1
while [ "$rep" -le "$reps" ]; do
  for level in $levels; do
    build="$root/$name-$level"
    "$build/bench/zumatrix_bench" $small ${quick:+"$filter"} \
      --benchmark_out="$build/bench-$rep.json" --benchmark_out_format=json "$@" \
      >>"$build/bench-console.txt" 2>&1
  done
  rep=$((rep + 1))
done

args=""
for level in $levels; do args="$args --build $level $root/$name-$level"; done
# shellcheck disable=SC2086
python3 "$here/report.py" --flags "${arch:-}" ${plot:+--plot "$here/plots"} $args
