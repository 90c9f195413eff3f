#!/bin/sh
# inv() beside OpenBLAS's getrf and getri at N = 1000 and 2000 on several
# threads: bench/run.sh with ZUMATRIX_THREADS and OPENBLAS_NUM_THREADS set to
# THREADS (default 15), the inv_cores cases only.
# Usage: [THREADS=n] bench/inverse_threads.sh [--reps N] [Google Benchmark options...]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
reps=""
if [ "${1:-}" = "--reps" ]; then
  reps="--reps $2"
  shift 2
fi
# shellcheck disable=SC2086
exec "$here/run.sh" $reps --threads "${THREADS:-15}" --benchmark_filter='^inv_cores' "$@"
