// The inverse and the determinant of float and double matrices, and the
// rank that decides the inverse's verdict, beside Eigen's PartialPivLU
// (lu_bench_eigen.cpp, built -O3 -march=native whatever this build's
// level, so that both builds face the same peer).

#include <benchmark/benchmark.h>

#include "inputs.h"

namespace {

template <class E>
void zu_inv(benchmark::State& state) {
  const zu::Matrix<E> a = bench::random_matrix<E>(static_cast<int>(state.range(0)), 5);
  for (auto _ : state) {
    zu::Matrix<E> r = a.inv();
    benchmark::DoNotOptimize(r(1, 1));
  }
}

template <class E>
void zu_det(benchmark::State& state) {
  const zu::Matrix<E> a = bench::random_matrix<E>(static_cast<int>(state.range(0)), 4);
  for (auto _ : state) benchmark::DoNotOptimize(a.det());
}

template <class E>
void zu_rank(benchmark::State& state) {
  const zu::Matrix<E> a = bench::random_matrix<E>(static_cast<int>(state.range(0)), 5);
  for (auto _ : state) benchmark::DoNotOptimize(a.rank());
}

}  // namespace

BENCHMARK(zu_inv<float>)->Name("lu_inv_float/zu")->Arg(90)->Arg(200)->Arg(500);
BENCHMARK(zu_inv<double>)->Name("lu_inv_double/zu")->Arg(90)->Arg(200)->Arg(1000);
BENCHMARK(zu_rank<float>)->Name("lu_rank_float/zu")->Arg(90)->Arg(200)->Arg(500);
BENCHMARK(zu_rank<double>)->Name("lu_rank_double/zu")->Arg(90)->Arg(200)->Arg(1000);
BENCHMARK(zu_det<float>)->Name("lu_det_float/zu")->Arg(50)->Arg(200);
