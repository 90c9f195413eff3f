// Seeded inputs shared by the benchmarks, so that both sides of a case see
// the same numbers on every run.

#ifndef ZUMATRIX_BENCH_INPUTS_H
#define ZUMATRIX_BENCH_INPUTS_H

#include <Eigen/Dense>
#include <cstdint>
#include <random>
#include <vector>

#include "zumatrix.h"

namespace bench {

// An n x n matrix of uniform values in [-1, 1].
template <class E = float>
zu::Matrix<E> random_matrix(int n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<E> dist(E(-1), E(1));
  zu::Matrix<E> m(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m(i, j) = dist(gen);
  return m;
}

// An n x n matrix of integers uniform in [lo, hi].
inline zu::Matrix<int> random_int_matrix(int n, std::uint32_t seed, int lo = -9, int hi = 9) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(lo, hi);
  zu::Matrix<int> m(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m(i, j) = dist(gen);
  return m;
}

// An n x n matrix of rank n / 2: the first n / 2 rows of entries 1 to 9,
// each further row the sum of two of them.
inline zu::Matrix<int> half_rank_matrix(int n, std::uint32_t seed) {
  zu::Matrix<int> m = random_int_matrix(n, seed, 1, 9);
  std::mt19937 gen(seed + 1);
  const int h = n / 2;
  std::uniform_int_distribution<int> pick(1, h);
  for (int i = h + 1; i <= n; ++i) {
    const int r = pick(gen), s = pick(gen);
    for (int j = 1; j <= n; ++j) m(i, j) = m(r, j) + m(s, j);
  }
  return m;
}

// The same elements in Eigen's default (column-major) dense matrix.
template <class E>
Eigen::Matrix<E, Eigen::Dynamic, Eigen::Dynamic> to_eigen(const zu::Matrix<E>& m) {
  Eigen::Matrix<E, Eigen::Dynamic, Eigen::Dynamic> e(m.nrows(), m.ncols());
  for (int i = 1; i <= m.nrows(); ++i)
    for (int j = 1; j <= m.ncols(); ++j) e(i - 1, j - 1) = m(i, j);
  return e;
}

// The same elements row by row, as the BLAS and FLINT sides take them.
template <class E>
std::vector<E> to_rows(const zu::Matrix<E>& m) {
  std::vector<E> r;
  r.reserve(static_cast<std::size_t>(m.nrows()) * static_cast<std::size_t>(m.ncols()));
  for (int i = 1; i <= m.nrows(); ++i)
    for (int j = 1; j <= m.ncols(); ++j) r.push_back(m(i, j));
  return r;
}

}  // namespace bench

#endif  // ZUMATRIX_BENCH_INPUTS_H
