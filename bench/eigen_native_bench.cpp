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
using PivotedQRd = eigen_native::ColPivHouseholderQR<eigen_native::MatrixXd>;

// rank() of the decomposition D of a seeded n x n matrix of D's type.
template <class D>
void native_rank(benchmark::State& state) {
  using E = typename D::MatrixType::Scalar;
  const typename D::MatrixType a =
      bench::to_eigen(bench::random_matrix<E>(static_cast<int>(state.range(0)), 6));
  for (auto _ : state) {
    D d(a);
    benchmark::DoNotOptimize(d.rank());
  }
}

// The determinant of Eigen's PartialPivLU of the same matrix as det()'s.
template <class E>
void native_det(benchmark::State& state) {
  using M = eigen_native::Matrix<E, eigen_native::Dynamic, eigen_native::Dynamic>;
  const M a = bench::to_eigen(bench::random_matrix<E>(static_cast<int>(state.range(0)), 4));
  for (auto _ : state) benchmark::DoNotOptimize(eigen_native::PartialPivLU<M>(a).determinant());
}

}  // namespace

BENCHMARK(native_det<float>)->Name("det_float/lu_native")->Arg(9)->Arg(50)->Arg(200)->Arg(500);
BENCHMARK(native_det<double>)->Name("det_double/lu_native")->Arg(9)->Arg(50)->Arg(200)->Arg(500);
BENCHMARK(native_rank<PivotedQR>)
    ->Name("rank/qr_native")
    ->Arg(10)
    ->Arg(50)
    ->Arg(90)
    ->Arg(200)
    ->Arg(500);
BENCHMARK(native_rank<PivotedQRd>)->Name("rank_double/qr_native")->Arg(50)->Arg(200)->Arg(500);
BENCHMARK(native_rank<FullLU>)
    ->Name("rank/lu_native")
    ->Arg(10)
    ->Arg(50)
    ->Arg(90)
    ->Arg(200)
    ->Arg(500);
