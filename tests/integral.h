// References for the int inverse that share nothing with the library: A X =
// I checked in exact integer arithmetic, and (with GMP) the exact inverse
// over the rationals, by Gauss-Jordan elimination, with what kind of matrix
// it is.

#ifndef ZUMATRIX_TESTS_INTEGRAL_H
#define ZUMATRIX_TESTS_INTEGRAL_H

#ifdef ZUMATRIX_HAVE_GMP
#include <gmp.h>
#endif

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zumatrix.h"

namespace integral {

// Whether A X = I exactly, for square A and X of one size. Each product of
// two ints (below 2^62) is split into a multiple of 2^32 and a remainder,
// and the two parts are summed apart, neither sum near 2^63.
inline bool times_is_identity(const zu::Matrix<int>& a, const zu::Matrix<int>& x) {
  const int n = a.nrows();
  if (a.ncols() != n || x.nrows() != n || x.ncols() != n) return false;
  const std::int64_t unit = std::int64_t{1} << 32;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      std::int64_t high = 0, low = i == j ? -1 : 0;
      for (int k = 1; k <= n; ++k) {
        const std::int64_t p = static_cast<std::int64_t>(a(i, k)) * x(k, j);
        high += p / unit;
        low += p % unit;
      }
      if (low % unit != 0 || high + low / unit != 0) return false;
    }
  return true;
}

#ifdef ZUMATRIX_HAVE_GMP
// What the exact inverse of a square int matrix is.
enum class kind { singular, fractional, beyond_int, ints };

struct inverse {
  kind what = kind::singular;
  // Where `what` is ints: the inverse, row by row.
  std::vector<int> x;
};

// The exact inverse, by Gauss-Jordan elimination on [A | I] in rationals.
inline inverse exact_inverse(const zu::Matrix<int>& a) {
  const int n = a.nrows();
  const auto w = static_cast<std::size_t>(2 * n);
  std::vector<mpq_t> m(static_cast<std::size_t>(n) * w);
  auto at = [&](int i, int j) -> mpq_t& {
    return m[static_cast<std::size_t>(i) * w + static_cast<std::size_t>(j)];
  };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 2 * n; ++j) {
      mpq_init(at(i, j));
      if (j < n)
        mpq_set_si(at(i, j), a(i + 1, j + 1), 1);
      else
        mpq_set_si(at(i, j), j - n == i ? 1 : 0, 1);
    }
  mpq_t f, t;
  mpq_inits(f, t, nullptr);
  inverse r;
  bool regular = true;
  for (int c = 0; c < n && regular; ++c) {
    int p = c;
    while (p < n && mpq_sgn(at(p, c)) == 0) ++p;
    if (p == n) {
      regular = false;
      break;
    }
    for (int j = 0; j < 2 * n; ++j) mpq_swap(at(p, j), at(c, j));
    mpq_inv(f, at(c, c));
    for (int j = 0; j < 2 * n; ++j) mpq_mul(at(c, j), at(c, j), f);
    for (int i = 0; i < n; ++i) {
      if (i == c || mpq_sgn(at(i, c)) == 0) continue;
      mpq_set(f, at(i, c));
      for (int j = 0; j < 2 * n; ++j) {
        mpq_mul(t, f, at(c, j));
        mpq_sub(at(i, j), at(i, j), t);
      }
    }
  }
  if (regular) {
    r.what = kind::ints;
    for (int i = 0; i < n; ++i)
      for (int j = n; j < 2 * n; ++j) {
        const mpq_t& e = at(i, j);
        if (mpz_cmp_ui(mpq_denref(e), 1) != 0) {
          r.what = kind::fractional;
        } else if (r.what == kind::ints) {
          if (mpz_fits_sint_p(mpq_numref(e)) != 0)
            r.x.push_back(static_cast<int>(mpz_get_si(mpq_numref(e))));
          else
            r.what = kind::beyond_int;
        }
      }
    if (r.what != kind::ints) r.x.clear();
  }
  mpq_clears(f, t, nullptr);
  for (auto& e : m) mpq_clear(e);
  return r;
}
#endif

}  // namespace integral

#endif  // ZUMATRIX_TESTS_INTEGRAL_H
