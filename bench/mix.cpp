// A mix of large products, inverses and reductions, timed as a whole: the
// figure that tells whether the kernels the machine chooses by itself pay
// off against another choice. bench/mix.sh runs it under each
// ZUMATRIX_KERNEL in turn; the kernels are chosen once per process, so each
// choice needs a process of its own.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "inputs.h"
#include "zumatrix.h"

namespace {

// Keeps the results alive, so that no call is optimised away.
volatile double sink = 0;

double run_mix() {
  const auto start = std::chrono::steady_clock::now();
  const zu::Matrix<float> f = bench::random_matrix<float>(2048, 1);
  const zu::Matrix<double> d = bench::random_matrix<double>(2048, 2);
  sink = sink + (f * f)(1, 1) + (d * d)(1, 1);
  const zu::Matrix<float> fi = bench::random_matrix<float>(500, 3);
  const zu::Matrix<double> di = bench::random_matrix<double>(500, 4);
  sink = sink + fi.inv()(1, 1) + di.inv()(1, 1);
  sink = sink + fi.det() + di.det();
  sink = sink + bench::random_matrix<float>(600, 5).rank() +
         bench::random_matrix<double>(600, 6).rank();
  sink = sink + bench::random_int_matrix(200, 7).rank() + bench::random_int_matrix(200, 8).det();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<double> t;
  for (int r = 0; r < reps; ++r) t.push_back(run_mix());
  std::sort(t.begin(), t.end());
  std::printf("%.4f\n", t[t.size() / 2]);
  return 0;
}
