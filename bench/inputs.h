// Seeded inputs shared by the benchmarks, so that both sides of a case see
// the same numbers on every run.

#ifndef ZUMATRIX_BENCH_INPUTS_H
#define ZUMATRIX_BENCH_INPUTS_H

#include <Eigen/Dense>
#include <cstdint>
#include <random>

#include "zumatrix.h"

namespace bench {

// An n x n matrix of uniform values in [-1, 1].
inline zu::Matrix<float> random_matrix(int n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  zu::Matrix<float> m(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m(i, j) = dist(gen);
  return m;
}

// An n x n matrix of small integers in [-9, 9].
inline zu::Matrix<int> random_int_matrix(int n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(-9, 9);
  zu::Matrix<int> m(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m(i, j) = dist(gen);
  return m;
}

// The same elements in Eigen's default (column-major) dense matrix.
inline Eigen::MatrixXf to_eigen(const zu::Matrix<float>& m) {
  Eigen::MatrixXf e(m.nrows(), m.ncols());
  for (int i = 1; i <= m.nrows(); ++i)
    for (int j = 1; j <= m.ncols(); ++j) e(i - 1, j - 1) = m(i, j);
  return e;
}

}  // namespace bench

#endif  // ZUMATRIX_BENCH_INPUTS_H
