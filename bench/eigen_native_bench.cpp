// Eigen's rank built for the processor it runs on (-O3 -march=native, set in
// bench/CMakeLists.txt), beside the library's own build: what a user who
// cares about speed gets from the peer. This file's Eigen lives in a
// namespace of its own, so that no template it instantiates stands in at
// link time for those of the sides built with the usual flags.
#define Eigen eigen_native

#include <benchmark/benchmark.h>

#include "inputs.h"

namespace {

using FullLU = eigen_native::FullPivLU<eigen_native::MatrixXf>;
using PivotedQR = eigen_native::ColPivHouseholderQR<eigen_native::MatrixXf>;

// rank() of the decomposition D of a seeded n x n float matrix.
template <class D>
void native_rank(benchmark::State& state) {
  const eigen_native::MatrixXf a =
      bench::to_eigen(bench::random_matrix(static_cast<int>(state.range(0)), 6));
  for (auto _ : state) {
    D d(a);
    benchmark::DoNotOptimize(d.rank());
  }
}

}  // namespace

BENCHMARK(native_rank<PivotedQR>)
    ->Name("rank/qr_native")
    ->Arg(10)
    ->Arg(50)
    ->Arg(90)
    ->Arg(200)
    ->Arg(500);
BENCHMARK(native_rank<FullLU>)
    ->Name("rank/lu_native")
    ->Arg(10)
    ->Arg(50)
    ->Arg(90)
    ->Arg(200)
    ->Arg(500);
