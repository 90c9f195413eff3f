// The exact float and double rank() beside the count of non-zero rows of
// the rounded steps that rank() used to be (rank_rows(), called directly),
// on uniform matrices, integer-valued ones of rank N / 2, and uniform ones
// with every other row a copy of the one before; and det() of uniform
// matrices. Eigen's pivoted QR and partial-pivoting LU built for the
// machine are in eigen_native_bench.cpp.
#include <benchmark/benchmark.h>

#include "inputs.h"
#include "reduce.h"

namespace {

enum class input { uniform, half, copies };

template <class E>
zu::Matrix<E> operand(input in, int n) {
  if (in == input::uniform) return bench::random_matrix<E>(n, 6);
  zu::Matrix<E> a(n, n);
  if (in == input::half) {
    const zu::Matrix<int> h = bench::half_rank_matrix(n, 8);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) a(i, j) = static_cast<E>(h(i, j));
    return a;
  }
  a = bench::random_matrix<E>(n, 9);
  for (int i = 2; i <= n; i += 2)
    for (int j = 1; j <= n; ++j) a(i, j) = a(i - 1, j);
  return a;
}

template <class E, input In>
void zu_rank(benchmark::State& state) {
  const zu::Matrix<E> a = operand<E>(In, static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(a.rank());
}

template <class E, input In>
void steps_rank(benchmark::State& state) {
  const zu::Matrix<E> a = operand<E>(In, static_cast<int>(state.range(0)));
  const std::vector<E> rows = bench::to_rows(a);
  for (auto _ : state)
    benchmark::DoNotOptimize(zu::detail::rank_rows(rows.data(), a.nrows(), a.ncols()));
}

template <class E>
void zu_det(benchmark::State& state) {
  const zu::Matrix<E> a = bench::random_matrix<E>(static_cast<int>(state.range(0)), 4);
  for (auto _ : state) benchmark::DoNotOptimize(a.det());
}

}  // namespace

BENCHMARK(zu_rank<double, input::uniform>)->Name("rank_double/zu")->Arg(50)->Arg(200)->Arg(500);
BENCHMARK(steps_rank<float, input::uniform>)->Name("rank/steps")->Arg(50)->Arg(200)->Arg(500);
BENCHMARK(steps_rank<double, input::uniform>)
    ->Name("rank_double/steps")
    ->Arg(50)
    ->Arg(200)
    ->Arg(500);
BENCHMARK(zu_rank<float, input::half>)->Name("rank_half_float/zu")->Arg(200);
BENCHMARK(steps_rank<float, input::half>)->Name("rank_half_float/steps")->Arg(200);
BENCHMARK(zu_rank<double, input::half>)->Name("rank_half_double/zu")->Arg(200);
BENCHMARK(steps_rank<double, input::half>)->Name("rank_half_double/steps")->Arg(200);
BENCHMARK(zu_rank<double, input::copies>)->Name("rank_copies_double/zu")->Arg(200);
BENCHMARK(steps_rank<double, input::copies>)->Name("rank_copies_double/steps")->Arg(200);
BENCHMARK(zu_rank<double, input::uniform>)
    ->Name("rank_large_double/zu")
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(zu_det<float>)->Name("det_float/zu")->Arg(9)->Arg(50)->Arg(200)->Arg(500);
BENCHMARK(zu_det<double>)->Name("det_double/zu")->Arg(9)->Arg(50)->Arg(200)->Arg(500);
