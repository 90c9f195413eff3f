#include <benchmark/benchmark.h>

#include "inputs.h"

namespace {

void zu_product(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const zu::Matrix<float> a = bench::random_matrix(n, 1);
  const zu::Matrix<float> b = bench::random_matrix(n, 2);
  for (auto _ : state) {
    zu::Matrix<float> c = a * b;
    benchmark::DoNotOptimize(c(1, 1));
  }
}

void eigen_product(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Eigen::MatrixXf a = bench::to_eigen(bench::random_matrix(n, 1));
  const Eigen::MatrixXf b = bench::to_eigen(bench::random_matrix(n, 2));
  for (auto _ : state) {
    Eigen::MatrixXf c = a * b;
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(zu_product)->Name("product/zu")->Arg(32)->Arg(128)->Arg(256)->Arg(512);
BENCHMARK(eigen_product)->Name("product/eigen")->Arg(32)->Arg(128)->Arg(256)->Arg(512);
