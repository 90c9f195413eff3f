/*
 * Times writing a matrix as text and reading it back, for the library and for Eigen. The writers
 * fill a new string stream in each pass, while both readers parse one shared string, built once by
 * the library's own output operator.
 */
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "inputs.h"

namespace {

constexpr int kSide = 500;

// The matrix's own text form, which both readers parse.
const std::string& text() {
  static const std::string s = [] {
    std::ostringstream os;
    os << bench::random_matrix(kSide, 3);
    return os.str();
  }();
  return s;
}

void zu_write(benchmark::State& state) {
  const zu::Matrix<float> m = bench::random_matrix(kSide, 3);
  for (auto _ : state) {
    std::ostringstream os;
    os << m;
    benchmark::DoNotOptimize(os.tellp());
  }
}

void eigen_write(benchmark::State& state) {
  const Eigen::MatrixXf m = bench::to_eigen(bench::random_matrix(kSide, 3));
  for (auto _ : state) {
    std::ostringstream os;
    os << m;
    benchmark::DoNotOptimize(os.tellp());
  }
}

void zu_read(benchmark::State& state) {
  zu::Matrix<float> m(kSide, kSide);
  for (auto _ : state) {
    // A new stream in each pass starts again at the first element; both readers pay for this
    // setup.
    std::istringstream is(text());
    is >> m;
    benchmark::DoNotOptimize(m(kSide, kSide));
  }
}

void eigen_read(benchmark::State& state) {
  Eigen::MatrixXf m(kSide, kSide);
  for (auto _ : state) {
    std::istringstream is(text());
    // Reads row by row, the order of the text, with indices from 0: the last element is (499, 499)
    // here and (500, 500) in zu_read.
    for (Eigen::Index i = 0; i < kSide; ++i)
      for (Eigen::Index j = 0; j < kSide; ++j) is >> m(i, j);
    benchmark::DoNotOptimize(m(kSide - 1, kSide - 1));
  }
}

}  // namespace

// The argument only labels the result, since the functions use kSide directly.
BENCHMARK(zu_write)->Name("write/zu")->Arg(kSide)->Unit(benchmark::kMillisecond);
BENCHMARK(eigen_write)->Name("write/eigen")->Arg(kSide)->Unit(benchmark::kMillisecond);
BENCHMARK(zu_read)->Name("read/zu")->Arg(kSide)->Unit(benchmark::kMillisecond);
BENCHMARK(eigen_read)->Name("read/eigen")->Arg(kSide)->Unit(benchmark::kMillisecond);
