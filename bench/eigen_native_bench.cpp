// Eigen's rank built for the processor it runs on (-O3 -march=native, set in
// bench/CMakeLists.txt), beside the library's own build: what a user who
// cares about speed gets from the peer. This file's Eigen lives in a
// namespace of its own, so that no template it instantiates stands in at
// link time for those of the sides built with the usual flags.
#define Eigen eigen_native

#include <benchmark/benchmark.h>

#include "inputs.h"

namespace {

void qr_rank(benchmark::State& state) {
  const eigen_native::MatrixXf a =
      bench::to_eigen(bench::random_matrix(static_cast<int>(state.range(0)), 6));
  for (auto _ : state) {
    eigen_native::ColPivHouseholderQR<eigen_native::MatrixXf> qr(a);
    benchmark::DoNotOptimize(qr.rank());
  }
}

void lu_rank(benchmark::State& state) {
  const eigen_native::MatrixXf a =
      bench::to_eigen(bench::random_matrix(static_cast<int>(state.range(0)), 6));
  for (auto _ : state) {
    eigen_native::FullPivLU<eigen_native::MatrixXf> lu(a);
    benchmark::DoNotOptimize(lu.rank());
  }
}

}  // namespace

BENCHMARK(qr_rank)->Name("rank/qr_native")->Arg(10)->Arg(50)->Arg(90)->Arg(200)->Arg(500);
BENCHMARK(lu_rank)->Name("rank/lu_native")->Arg(10)->Arg(50)->Arg(90)->Arg(200)->Arg(500);
