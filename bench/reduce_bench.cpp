/*
 * Times determinant, inverse and rank of seeded float matrices with the zu library and with Eigen,
 * and the int determinant with zu alone. Both sides of a pair draw the same matrix: seed 4 for
 * determinants, 5 for inverses and 6 for ranks. Inputs are built before the timed loop, and the
 * inverse cases add an accuracy figure after it, as a counter beside the time.
 */
#include <benchmark/benchmark.h>

#include "inputs.h"

namespace {

void zu_det(benchmark::State& state) {
  const zu::Matrix<float> a = bench::random_matrix(static_cast<int>(state.range(0)), 4);
  for (auto _ : state) benchmark::DoNotOptimize(a.det());
}

void zu_det_int(benchmark::State& state) {
  const zu::Matrix<int> a = bench::random_int_matrix(static_cast<int>(state.range(0)), 4);
  for (auto _ : state) benchmark::DoNotOptimize(a.det());
}

void eigen_det(benchmark::State& state) {
  const Eigen::MatrixXf a =
      bench::to_eigen(bench::random_matrix(static_cast<int>(state.range(0)), 4));
  for (auto _ : state) benchmark::DoNotOptimize(a.determinant());
}

// max |A X - I| for the float inverse X of A, summed in double, so that the
// figure is the inverse's and not that of a float product.
double residual(const Eigen::MatrixXf& a, const Eigen::MatrixXf& x) {
  // The product of two floats is exact in double (24 + 24 bits fit in 53), so only the sums round
  // here.
  const Eigen::MatrixXd p = a.cast<double>() * x.cast<double>();
  // The largest deviation counts, not a mean: a diagonal entry of 1.001 with all others closer
  // gives about 0.001.
  return (p - Eigen::MatrixXd::Identity(a.rows(), a.cols())).cwiseAbs().maxCoeff();
}

void zu_inv(benchmark::State& state) {
  const zu::Matrix<float> a = bench::random_matrix(static_cast<int>(state.range(0)), 5);
  for (auto _ : state) {
    zu::Matrix<float> r = a.inv();
    benchmark::DoNotOptimize(r(1, 1));
  }
  // The inverse is computed once more, because r lives only inside the loop; this extra call is
  // not timed.
  state.counters["residual"] = residual(bench::to_eigen(a), bench::to_eigen(a.inv()));
}

void eigen_inv(benchmark::State& state) {
  const Eigen::MatrixXf a =
      bench::to_eigen(bench::random_matrix(static_cast<int>(state.range(0)), 5));
  for (auto _ : state) {
    // inverse() returns a lazy expression. Storing it in a MatrixXf makes Eigen compute it here,
    // which auto would not.
    Eigen::MatrixXf r = a.inverse();
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
  state.counters["residual"] = residual(a, a.inverse());
}

void zu_rank(benchmark::State& state) {
  const zu::Matrix<float> a = bench::random_matrix(static_cast<int>(state.range(0)), 6);
  for (auto _ : state) benchmark::DoNotOptimize(a.rank());
}

using FullLU = Eigen::FullPivLU<Eigen::MatrixXf>;
using PivotedQR = Eigen::ColPivHouseholderQR<Eigen::MatrixXf>;

// rank() of Eigen's decomposition D of the same matrix as zu_rank's.
template <class D>
void eigen_rank(benchmark::State& state) {
  const Eigen::MatrixXf a =
      bench::to_eigen(bench::random_matrix(static_cast<int>(state.range(0)), 6));
  for (auto _ : state) {
    // The constructor does the factorisation, so it must stay inside the loop; rank() then only
    // counts the pivots above a threshold.
    D d(a);
    benchmark::DoNotOptimize(d.rank());
  }
}

}  // namespace

BENCHMARK(zu_det)->Name("det/zu")->Arg(4)->Arg(8)->Arg(12)->Arg(16)->Arg(20)->Arg(50);
BENCHMARK(eigen_det)->Name("det/eigen")->Arg(4)->Arg(8)->Arg(12)->Arg(16)->Arg(20)->Arg(50);
BENCHMARK(zu_det_int)->Name("det_int/zu")->Arg(4)->Arg(8)->Arg(12)->Arg(20)->Arg(50);
BENCHMARK(zu_inv)->Name("inv/zu")->Arg(10)->Arg(30)->Arg(50)->Arg(90)->Arg(200);
BENCHMARK(eigen_inv)->Name("inv/eigen")->Arg(10)->Arg(30)->Arg(50)->Arg(90)->Arg(200);
// The native Eigen rank cases use these same sizes and seed 6, so their rows compare directly with
// these.
BENCHMARK(zu_rank)->Name("rank/zu")->Arg(10)->Arg(50)->Arg(90)->Arg(200)->Arg(500);
BENCHMARK(eigen_rank<FullLU>)->Name("rank/eigen")->Arg(10)->Arg(50)->Arg(90)->Arg(200)->Arg(500);
BENCHMARK(eigen_rank<PivotedQR>)->Name("rank/qr")->Arg(10)->Arg(50)->Arg(90)->Arg(200)->Arg(500);
