// Comparisons of the library with the literal model of tests/reference.h.

#ifndef ZUMATRIX_TESTS_MODEL_H
#define ZUMATRIX_TESTS_MODEL_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "reference.h"
#include "zumatrix.h"

namespace model {

// A rows x cols matrix of the given elements, row by row.
template <class E>
zu::Matrix<E> mat(int rows, int cols, const std::vector<double>& elems) {
  zu::Matrix<E> m(rows, cols);
  std::size_t k = 0;
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) m(i, j) = static_cast<E>(elems[k++]);
  return m;
}

template <class E>
bool same_bits(E a, E b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The dimensions, then the text form.
template <class E>
std::string text(const zu::Matrix<E>& m) {
  std::ostringstream os;
  os << m.nrows() << "x" << m.ncols() << "\n" << m;
  return os.str();
}

template <class E>
ref::matrix<E> to_ref(const zu::Matrix<E>& m) {
  ref::matrix<E> r(m.nrows(), m.ncols());
  for (int i = 1; i <= m.nrows(); ++i)
    for (int j = 1; j <= m.ncols(); ++j) r(i, j) = m(i, j);
  return r;
}

template <class E>
zu::Matrix<E> to_lib(const ref::matrix<E>& r) {
  zu::Matrix<E> m(r.rows, r.cols);
  for (int i = 1; i <= r.rows; ++i)
    for (int j = 1; j <= r.cols; ++j) m(i, j) = r(i, j);
  return m;
}

// Equal dimensions and the same bits in every element (so -0 != 0).
template <class E>
testing::AssertionResult identical(const zu::Matrix<E>& got, const ref::matrix<E>& want) {
  bool ok = got.nrows() == want.rows && got.ncols() == want.cols;
  for (int i = 1; ok && i <= want.rows; ++i)
    for (int j = 1; ok && j <= want.cols; ++j) ok = same_bits(got(i, j), want(i, j));
  if (ok) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "got\n" << text(got) << "want\n" << text(to_lib(want));
}

template <class E>
testing::AssertionResult identical(const zu::Matrix<E>& got, const zu::Matrix<E>& want) {
  return identical(got, to_ref(want));
}

// The inverse of a float or double matrix next to the canonical form's,
// which the literal steps give: LU with partial pivoting differs from it by
// rounding alone on the well-conditioned matrices the tests ask, so within
// a few hundred units of the type's last place relative to the largest
// element. int inverses are the canonical form's, bit for bit.
template <class E>
testing::AssertionResult inverse_like(const zu::Matrix<E>& got, const ref::matrix<E>& want) {
  if constexpr (std::is_same_v<E, int>) {
    return identical(got, want);
  } else {
    bool ok = got.nrows() == want.rows && got.ncols() == want.cols;
    double top = 1;
    for (const E& x : want.a) top = std::fmax(top, std::fabs(static_cast<double>(x)));
    const double tol = 256 * std::numeric_limits<E>::epsilon() * top;
    for (int i = 1; ok && i <= want.rows; ++i)
      for (int j = 1; ok && j <= want.cols; ++j)
        ok = std::fabs(static_cast<double>(got(i, j)) - static_cast<double>(want(i, j))) <= tol;
    if (ok) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got\n"
                                       << text(got) << "want near\n"
                                       << text(to_lib(want));
  }
}

// Random matrices small enough for the literal model, with many zeros and
// repeated leading zeros so that rows share leads, and for floating point
// -0 and values that do not divide each other.
template <class E>
struct random_matrices {
  std::mt19937 gen;
  explicit random_matrices(unsigned seed) : gen(seed) {}

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }

  E element() {
    if constexpr (std::is_same_v<E, int>) {
      return uniform(-3, 3);
    } else {
      static const double kValues[] = {-0.0, 1, -1, 2, -3, 0.5, -0.25, 1.5, 3, -0.75};
      return static_cast<E>(kValues[uniform(0, 9)]);
    }
  }

  zu::Matrix<E> next(int rows, int cols) {
    zu::Matrix<E> m(rows, cols);
    const int leads = uniform(1, 3);
    for (int i = 1; i <= rows; ++i) {
      const int lead = uniform(0, leads - 1) * cols / 3;
      for (int j = lead + 1; j <= cols; ++j) m(i, j) = uniform(0, 2) == 0 ? E(0) : element();
    }
    return m;
  }
};

// The matrices of the comparisons with the model, all from one seed: shapes
// up to 10 x 12, every third one square.
constexpr int kRandomCases = 240;
template <class E, class F>
void each_random(F f) {
  random_matrices<E> gen(12345);
  for (int k = 0; k < kRandomCases; ++k) {
    const int rows = gen.uniform(0, 10);
    const int cols = k % 3 == 0 ? rows : gen.uniform(0, 12);
    f(gen.next(rows, cols));
  }
}

}  // namespace model

#endif  // ZUMATRIX_TESTS_MODEL_H
