#!/bin/sh
# The inverse and determinant cases of lu_bench (bench/lu_bench.cpp): the
# library built Release at -O2 and at -O3, Eigen -O3 -march=native in both,
# the two programs run in turn, one repetition each at a time, and the
# medians printed side by side (bench/report.py).
# Usage: bench/lu_run.sh [--reps N] [Google Benchmark options...]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
reps=5
if [ "${1:-}" = "--reps" ]; then
  reps="$2"
  shift 2
fi

for level in O2 O3; do
  build="$root/build-bench-lu-$level"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-$level -DNDEBUG" -DZUMATRIX_BENCH=ON -DZUMATRIX_TEST=OFF \
    -DZUMATRIX_DEMO=OFF -DZUMATRIX_INSTALL=OFF >/dev/null
  cmake --build "$build" --target lu_bench -j4 >/dev/null
  rm -rf "$build/lu"
  mkdir -p "$build/lu"
done

rep=1
while [ "$rep" -le "$reps" ]; do
  for level in O2 O3; do
    build="$root/build-bench-lu-$level"
    "$build/bench/lu_bench" --benchmark_out="$build/lu/bench-$rep.json" \
      --benchmark_out_format=json "$@" >>"$build/lu/console.txt" 2>&1
  done
  rep=$((rep + 1))
done

python3 "$here/report.py" --build O2 "$root/build-bench-lu-O2/lu" \
  --build O3 "$root/build-bench-lu-O3/lu"
