// The exact solution of A X = B that shares nothing with the library: every
// element the binary fraction it is, the rows of [A | B] scaled by powers of
// two to integers, fraction-free Gauss-Jordan elimination in GMP integers
// (whose divisions are exact), then each element of X as the fraction of two
// integers, rounded once: float and double by MPFR in the type's precision
// and exponent range (subnormals, overflow to infinity, an exact zero +0),
// int truncated toward zero and saturated at int's range.

#ifndef ZUMATRIX_TESTS_RATIONAL_H
#define ZUMATRIX_TESTS_RATIONAL_H

#include <gmp.h>
#include <mpfr.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <vector>

#include "zumatrix.h"

namespace rational {

// One GMP integer that clears itself.
struct integer {
  mpz_t v;
  integer() { mpz_init(v); }
  ~integer() { mpz_clear(v); }
  integer(const integer&) = delete;
  integer& operator=(const integer&) = delete;
};

// The fraction num / den (den nonzero, either sign) rounded to E.
template <class E>
E round(const mpz_t num, const mpz_t den) {
  if constexpr (std::is_same_v<E, int>) {
    integer q;
    mpz_tdiv_q(q.v, num, den);
    if (mpz_cmp_si(q.v, INT_MAX) > 0) return INT_MAX;
    if (mpz_cmp_si(q.v, INT_MIN) < 0) return INT_MIN;
    return static_cast<int>(mpz_get_si(q.v));
  } else {
    using lim = std::numeric_limits<E>;
    mpq_t q;
    mpq_init(q);
    mpq_set_num(q, num);
    mpq_set_den(q, den);
    if (mpz_sgn(den) < 0) mpq_neg(q, q), mpz_neg(mpq_denref(q), mpq_denref(q));
    mpq_canonicalize(q);
    const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
    mpfr_set_emin(lim::min_exponent - lim::digits + 1);
    mpfr_set_emax(lim::max_exponent);
    mpfr_t r;
    mpfr_init2(r, lim::digits);
    const int inexact = mpfr_set_q(r, q, MPFR_RNDN);
    mpfr_subnormalize(r, inexact, MPFR_RNDN);
    E result;
    if constexpr (std::is_same_v<E, float>)
      result = mpfr_get_flt(r, MPFR_RNDN);
    else
      result = mpfr_get_d(r, MPFR_RNDN);
    mpfr_clear(r);
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
    mpq_clear(q);
    return result;
  }
}

// X with A X = B for a square A of finite elements and B with as many rows,
// each element rounded as round() does; false (x untouched) when A is
// singular. -0 counts as zero.
template <class E>
bool solve(const zu::Matrix<E>& a, const zu::Matrix<E>& b, zu::Matrix<E>& x) {
  const int n = a.nrows(), k = b.ncols(), w = n + k;
  std::vector<integer> z(static_cast<std::size_t>(n) * static_cast<std::size_t>(w));
  auto at = [&](int i, int j) -> mpz_t& {
    return z[static_cast<std::size_t>(i) * static_cast<std::size_t>(w) +
             static_cast<std::size_t>(j)]
        .v;
  };
  auto element = [&](int i, int j) {
    return static_cast<double>(j < n ? a(i + 1, j + 1) : b(i + 1, j - n + 1));
  };
  for (int i = 0; i < n; ++i) {
    int low = INT_MAX;
    for (int j = 0; j < w; ++j) {
      int e;
      if (element(i, j) != 0) low = std::min(low, (std::frexp(element(i, j), &e), e - 53));
    }
    for (int j = 0; j < w; ++j) {
      const double v = element(i, j);
      if (v == 0) continue;
      int e;
      const double f = std::frexp(v, &e);
      mpz_set_d(at(i, j), std::ldexp(f, 53));
      mpz_mul_2exp(at(i, j), at(i, j), static_cast<mp_bitcnt_t>(e - 53 - low));
    }
  }
  // After step c every row's diagonal element, in the columns done so far,
  // is the same leading minor of the pivoted matrix, and every other
  // element a minor of the same order, so the division by the step
  // before's is exact.
  integer prev, t;
  mpz_set_ui(prev.v, 1);
  for (int c = 0; c < n; ++c) {
    int p = c;
    while (p < n && mpz_sgn(at(p, c)) == 0) ++p;
    if (p == n) return false;
    if (p != c)
      for (int j = 0; j < w; ++j) mpz_swap(at(p, j), at(c, j));
    for (int i = 0; i < n; ++i) {
      if (i == c) continue;
      for (int j = c + 1; j < w; ++j) {
        mpz_mul(t.v, at(c, c), at(i, j));
        mpz_submul(t.v, at(i, c), at(c, j));
        mpz_divexact(at(i, j), t.v, prev.v);
      }
      mpz_set_ui(at(i, c), 0);
      if (i < c) mpz_set(at(i, i), at(c, c));
    }
    mpz_set(prev.v, at(c, c));
  }
  x = zu::Matrix<E>(n, k);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < k; ++j) x(i + 1, j + 1) = round<E>(at(i, n + j), prev.v);
  return true;
}

// The n x n identity.
template <class E>
zu::Matrix<E> identity(int n) {
  zu::Matrix<E> m(n, n);
  for (int i = 1; i <= n; ++i) m(i, i) = 1;
  return m;
}

}  // namespace rational

#endif  // ZUMATRIX_TESTS_RATIONAL_H
