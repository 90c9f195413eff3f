// step() and canon() have no Eigen counterpart; their baseline is the
// literal model of the tests, which follows the steps one by one.

#include <benchmark/benchmark.h>

#include "inputs.h"
#include "reference.h"

namespace {

constexpr int kSide = 50;

// Copies element by element, 1-based on both sides, so the model reduces the same values as the
// library.
ref::matrix<float> to_ref(const zu::Matrix<float>& m) {
  ref::matrix<float> r(m.nrows(), m.ncols());
  for (int i = 1; i <= m.nrows(); ++i)
    for (int j = 1; j <= m.ncols(); ++j) r(i, j) = m(i, j);
  return r;
}

void zu_step(benchmark::State& state) {
  // ref_step builds its input from the same arguments; changing them in one place only would make
  // the two timings incomparable.
  const zu::Matrix<float> a = bench::random_matrix(static_cast<int>(state.range(0)), 7);
  for (auto _ : state) {
    zu::Matrix<float> r = a.step();
    benchmark::DoNotOptimize(r(1, 1));
  }
}

void ref_step(benchmark::State& state) {
  const ref::matrix<float> a = to_ref(bench::random_matrix(static_cast<int>(state.range(0)), 7));
  for (auto _ : state) {
    // A new trace in each pass keeps what one run records out of the next; creating it is part of
    // the measured time.
    ref::trace t;
    ref::matrix<float> r = ref::step(a, t);
    // Passing the data pointer lets the elements escape, so that ClobberMemory forces their stores
    // to be carried out.
    benchmark::DoNotOptimize(r.a.data());
    benchmark::ClobberMemory();
  }
}

void zu_canon(benchmark::State& state) {
  const zu::Matrix<float> a = bench::random_matrix(static_cast<int>(state.range(0)), 7);
  for (auto _ : state) {
    zu::Matrix<float> r = a.canon();
    benchmark::DoNotOptimize(r(1, 1));
  }
}

void ref_canon(benchmark::State& state) {
  const ref::matrix<float> a = to_ref(bench::random_matrix(static_cast<int>(state.range(0)), 7));
  for (auto _ : state) {
    ref::trace t;
    ref::matrix<float> r = ref::canon(a, t);
    benchmark::DoNotOptimize(r.a.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

// The argument reaches the function as state.range(0), here 50.
BENCHMARK(zu_step)->Name("step/zu")->Arg(kSide);
BENCHMARK(ref_step)->Name("step/reference")->Arg(kSide);
BENCHMARK(zu_canon)->Name("canon/zu")->Arg(kSide);
BENCHMARK(ref_canon)->Name("canon/reference")->Arg(kSide);
