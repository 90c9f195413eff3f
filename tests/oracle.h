// Exact references that share nothing with the library: the rank over
// the rationals and the determinant rounded once, of a float or double
// matrix as stored (every element the binary fraction it is, NaN and -0
// zero), by Bareiss's elimination in GMP integers on the rows scaled to
// integers; the determinant rounded by MPFR in the type's precision and
// exponent range, subnormals included.

#ifndef ZUMATRIX_TESTS_ORACLE_H
#define ZUMATRIX_TESTS_ORACLE_H

#include <gmp.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "zumatrix.h"

namespace oracle {

// The rank over the rationals: each row scaled by a power of two to
// integers, then Bareiss's elimination, whose divisions are exact.
template <class E>
int rank(const zu::Matrix<E>& a) {
  const int n = a.nrows(), m = a.ncols();
  std::vector<mpz_t> z(static_cast<std::size_t>(n) * static_cast<std::size_t>(m));
  auto at = [&](int i, int j) -> mpz_t& { return z[static_cast<std::size_t>(i * m + j)]; };
  for (auto& v : z) mpz_init(v);
  for (int i = 0; i < n; ++i) {
    int low = std::numeric_limits<int>::max();
    std::vector<double> mant(static_cast<std::size_t>(m), 0);
    std::vector<int> ex(static_cast<std::size_t>(m), 0);
    for (int j = 0; j < m; ++j) {
      const double x = static_cast<double>(a(i + 1, j + 1));
      if (!(x < 0 || x > 0)) continue;
      int e;
      const double f = std::frexp(x, &e);
      mant[static_cast<std::size_t>(j)] = std::ldexp(f, 53);
      ex[static_cast<std::size_t>(j)] = e - 53;
      low = std::min(low, e - 53);
    }
    for (int j = 0; j < m; ++j) {
      if (mant[static_cast<std::size_t>(j)] == 0) continue;
      mpz_set_d(at(i, j), mant[static_cast<std::size_t>(j)]);
      mpz_mul_2exp(at(i, j), at(i, j),
                   static_cast<mp_bitcnt_t>(ex[static_cast<std::size_t>(j)] - low));
    }
  }
  mpz_t prev, t;
  mpz_init_set_ui(prev, 1);
  mpz_init(t);
  int r = 0;
  for (int c = 0; c < m && r < n; ++c) {
    int p = r;
    while (p < n && mpz_sgn(at(p, c)) == 0) ++p;
    if (p == n) continue;
    for (int j = 0; j < m; ++j) mpz_swap(at(p, j), at(r, j));
    for (int i = r + 1; i < n; ++i) {
      for (int j = c + 1; j < m; ++j) {
        mpz_mul(t, at(r, c), at(i, j));
        mpz_submul(t, at(i, c), at(r, j));
        mpz_divexact(at(i, j), t, prev);
      }
      mpz_set_ui(at(i, c), 0);
    }
    mpz_set(prev, at(r, c));
    ++r;
  }
  mpz_clear(prev);
  mpz_clear(t);
  for (auto& v : z) mpz_clear(v);
  return r;
}

template <class E>
E det(const zu::Matrix<E>& a) {
  using lim = std::numeric_limits<E>;
  const int n = a.nrows();
  std::vector<mpz_t> z(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  auto at = [&](int i, int j) -> mpz_t& { return z[static_cast<std::size_t>(i * n + j)]; };
  for (auto& v : z) mpz_init(v);
  long shift = 0;
  for (int i = 0; i < n; ++i) {
    int low = std::numeric_limits<int>::max();
    for (int j = 0; j < n; ++j) {
      const double x = static_cast<double>(a(i + 1, j + 1));
      int e;
      if (x != 0) low = std::min(low, (std::frexp(x, &e), e - 53));
    }
    if (low == std::numeric_limits<int>::max()) low = 0;
    shift += low;
    for (int j = 0; j < n; ++j) {
      const double x = static_cast<double>(a(i + 1, j + 1));
      if (x == 0) continue;
      int e;
      const double f = std::frexp(x, &e);
      mpz_set_d(at(i, j), std::ldexp(f, 53));
      mpz_mul_2exp(at(i, j), at(i, j), static_cast<mp_bitcnt_t>(e - 53 - low));
    }
  }
  mpz_t prev, t;
  mpz_init_set_ui(prev, 1);
  mpz_init(t);
  int sign = 1;
  bool singular = false;
  for (int c = 0; c < n && !singular; ++c) {
    int p = c;
    while (p < n && mpz_sgn(at(p, c)) == 0) ++p;
    if (p == n) {
      singular = true;
      break;
    }
    if (p != c) {
      for (int j = 0; j < n; ++j) mpz_swap(at(p, j), at(c, j));
      sign = -sign;
    }
    for (int i = c + 1; i < n; ++i)
      for (int j = c + 1; j < n; ++j) {
        mpz_mul(t, at(c, c), at(i, j));
        mpz_submul(t, at(i, c), at(c, j));
        mpz_divexact(at(i, j), t, prev);
      }
    mpz_set(prev, at(c, c));
  }
  E result = 0;
  if (!singular) {
    if (sign < 0) mpz_neg(prev, prev);
    const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
    mpfr_set_emin(lim::min_exponent - lim::digits + 1);
    mpfr_set_emax(lim::max_exponent);
    mpfr_t r;
    mpfr_init2(r, lim::digits);
    const int inexact = mpfr_set_z_2exp(r, prev, shift, MPFR_RNDN);
    mpfr_subnormalize(r, inexact, MPFR_RNDN);
    result = static_cast<E>(mpfr_get_d(r, MPFR_RNDN));
    mpfr_clear(r);
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
  }
  mpz_clear(prev);
  mpz_clear(t);
  for (auto& v : z) mpz_clear(v);
  return result;
}

}  // namespace oracle

#endif  // ZUMATRIX_TESTS_ORACLE_H
