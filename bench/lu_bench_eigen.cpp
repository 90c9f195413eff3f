// Eigen's side of lu_bench.cpp: PartialPivLU's inverse and determinant.

#include <benchmark/benchmark.h>

#include "inputs.h"

namespace {

template <class E>
using dense = Eigen::Matrix<E, Eigen::Dynamic, Eigen::Dynamic>;

template <class E>
dense<E> input(int n, std::uint32_t seed) {
  const zu::Matrix<E> a = bench::random_matrix<E>(n, seed);
  dense<E> e(n, n);
  // zu matrices count rows and columns from 1 and Eigen's from 0, so a(1, 1) lands in e(0, 0).
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) e(i - 1, j - 1) = a(i, j);
  return e;
}

template <class E>
void eigen_inv(benchmark::State& state) {
  // Seed 5 is the one zu_inv uses in lu_bench.cpp, so both sides invert the same matrix.
  const dense<E> a = input<E>(static_cast<int>(state.range(0)), 5);
  for (auto _ : state) {
    // The factorisation is redone in each iteration, so the time covers both it and the inverse.
    dense<E> r = a.partialPivLu().inverse();
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
}

template <class E>
void eigen_det(benchmark::State& state) {
  // Seed 4 matches zu_det in lu_bench.cpp; a change must be made on both sides.
  const dense<E> a = input<E>(static_cast<int>(state.range(0)), 4);
  for (auto _ : state) benchmark::DoNotOptimize(a.partialPivLu().determinant());
}

}  // namespace

BENCHMARK(eigen_inv<float>)->Name("lu_inv_float/eigen")->Arg(90)->Arg(200)->Arg(500);
BENCHMARK(eigen_inv<double>)->Name("lu_inv_double/eigen")->Arg(90)->Arg(200)->Arg(1000);
BENCHMARK(eigen_det<float>)->Name("lu_det_float/eigen")->Arg(50)->Arg(200);
