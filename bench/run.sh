#!/bin/sh
# Builds the benchmarks in Release, runs them and prints the medians side by
# side. Usage: bench/run.sh [--native] [--reps N] [Google Benchmark options...]
#   --native   compile everything with -O3 -march=native (own build directory)
#   --reps N   repetitions per case (default 10); the table shows their median
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="$root/build-bench"
flags=""
reps=10
quick=""

while [ $# -gt 0 ]; do
  case "$1" in
    --native) build="$root/build-bench-native"; flags="-O3 -march=native"; shift ;;
    --reps) reps="$2"; shift 2 ;;
    --quick) reps=1; quick="--benchmark_min_time=0.01"; shift ;;
    *) break ;;
  esac
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$flags" \
  -DZUMATRIX_BENCH=ON -DZUMATRIX_TEST=OFF -DZUMATRIX_DEMO=OFF -DZUMATRIX_INSTALL=OFF >/dev/null
cmake --build "$build" --target zumatrix_bench -j4 >/dev/null
if [ ! -x "$build/bench/zumatrix_bench" ]; then
  echo "zumatrix_bench was not built: Google Benchmark or Eigen 3 is missing" >&2
  exit 1
fi

out="$build/bench-results.json"
"$build/bench/zumatrix_bench" --benchmark_repetitions="$reps" $quick \
  --benchmark_report_aggregates_only=true --benchmark_out="$out" \
  --benchmark_out_format=json "$@" >"$build/bench-console.txt" 2>&1

python3 - "$out" "$flags" <<'PY'
import json, sys

with open(sys.argv[1]) as f:
    report = json.load(f)
scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
# The median of the repetitions; a single repetition has no aggregates and
# stands for itself.
medians, order = {}, []
residuals = {}
for b in report["benchmarks"]:
    median = b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median"
    if not median and b.get("run_type") != "iteration":
        continue
    case, side, n = b["run_name"].split("/")
    if (case, n) not in order:
        order.append((case, n))
    if median or (case, n, side) not in medians:
        medians[(case, n, side)] = b["real_time"] * scale[b["time_unit"]]
        if "residual" in b:
            residuals[(case, n, side)] = b["residual"]

def fmt(t):
    return "-" if t is None else f"{t:.2f}"

flags = sys.argv[2] or "default"
print(f"flags: {flags}; medians in microseconds; ratio = zumatrix / other")
print(f"{'case':<12}{'N':>5}{'zumatrix':>14}{'other':>14}{'ratio':>10}")
for case, n in order:
    mine = medians.get((case, n, "zu"))
    other = next((medians[(case, n, s)] for s in ("eigen", "reference")
                  if (case, n, s) in medians), None)
    ratio = "-" if mine is None or other is None else f"{mine / other:.2f}"
    print(f"{case:<12}{n:>5}{fmt(mine):>14}{fmt(other):>14}{ratio:>10}")

# Cases that also report how accurate their result is.
rows = [(case, n) for case, n in order if (case, n, "zu") in residuals]
if rows:
    print()
    print("residual max |A inv(A) - I|, summed in double")
    print(f"{'case':<12}{'N':>5}{'zumatrix':>14}{'other':>14}")
    for case, n in rows:
        other = residuals.get((case, n, "eigen"))
        other = "-" if other is None else f"{other:.2e}"
        print(f"{case:<12}{n:>5}{residuals[(case, n, 'zu')]:>14.2e}{other:>14}")
PY
