#!/usr/bin/env bash
# Times bench/mix.cpp's mix under the kernels the machine chooses and under
# AVX-512 and AVX2 (the portable loops take minutes here), in alternating
# rounds on one core; prints the median seconds of each and its ratio to the
# default.
#
#   bench/mix.sh [build dir, default build-bench] [rounds, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${2:-5}
exe=$build/bench/zumatrix_mix
core=$(($(nproc) - 1))
declare -A times
kernels=(default avx512 avx2)
for ((r = 0; r < rounds; ++r)); do
  for k in "${kernels[@]}"; do
    if [[ $k == default ]]; then
      t=$(env -u ZUMATRIX_KERNEL taskset -c "$core" "$exe" 1)
    else
      t=$(ZUMATRIX_KERNEL=$k taskset -c "$core" "$exe" 1 2>/dev/null)
    fi
    times[$k]+="$t "
  done
done
median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
base=$(echo "${times[default]}" | median)
for k in "${kernels[@]}"; do
  m=$(echo "${times[$k]}" | median)
  echo "$k $m s, $(awk -v a="$m" -v b="$base" 'BEGIN {printf "%.2f", a / b}') x the default"
done
