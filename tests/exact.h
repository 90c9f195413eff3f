// References for the determinant and the inverse that share nothing with
// the library: the exact determinant in rational arithmetic (GMP), and the
// inverse by Gauss-Jordan elimination with partial pivoting in quad
// precision (__float128), some sixty bits beyond double.

#ifndef ZUMATRIX_TESTS_EXACT_H
#define ZUMATRIX_TESTS_EXACT_H

#ifdef ZUMATRIX_HAVE_GMP
#include <gmp.h>
#endif

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "zumatrix.h"

namespace exact {

#if defined(__SIZEOF_FLOAT128__)
#define ZUMATRIX_HAVE_QUAD 1
using quad = __float128;
#elif LDBL_MANT_DIG == 113
#define ZUMATRIX_HAVE_QUAD 1
using quad = long double;
#endif

#ifdef ZUMATRIX_HAVE_GMP
// The determinant of a finite square matrix, exactly, rounded once to
// double (mpq_get_d truncates, so the rounding is done here: the exact
// value's nearest doubles are compared by their own exact difference).
template <class E>
double det(const zu::Matrix<E>& a) {
  const int n = a.nrows();
  std::vector<mpq_t> m(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  auto at = [&](int i, int j) -> mpq_t& {
    return m[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) +
             static_cast<std::size_t>(j)];
  };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      mpq_init(at(i, j));
      mpq_set_d(at(i, j), static_cast<double>(a(i + 1, j + 1)));
    }
  mpq_t d, f, t;
  mpq_inits(d, f, t, nullptr);
  mpq_set_ui(d, 1, 1);
  for (int c = 0; c < n && mpq_sgn(d) != 0; ++c) {
    int p = c;
    while (p < n && mpq_sgn(at(p, c)) == 0) ++p;
    if (p == n) {
      mpq_set_ui(d, 0, 1);
      break;
    }
    if (p != c) {
      for (int j = 0; j < n; ++j) mpq_swap(at(p, j), at(c, j));
      mpq_neg(d, d);
    }
    mpq_mul(d, d, at(c, c));
    for (int i = c + 1; i < n; ++i) {
      if (mpq_sgn(at(i, c)) == 0) continue;
      mpq_div(f, at(i, c), at(c, c));
      for (int j = c; j < n; ++j) {
        mpq_mul(t, f, at(c, j));
        mpq_sub(at(i, j), at(i, j), t);
      }
    }
  }
  // Nearest double: the truncation and its neighbour away from zero.
  double lo = mpq_get_d(d);
  const double hi = std::nextafter(lo, mpq_sgn(d) < 0 ? -HUGE_VAL : HUGE_VAL);
  mpq_t dl, dh;
  mpq_inits(dl, dh, nullptr);
  mpq_set_d(t, lo);
  mpq_sub(dl, d, t);
  mpq_abs(dl, dl);
  if (std::isfinite(hi)) {
    mpq_set_d(t, hi);
    mpq_sub(dh, d, t);
    mpq_abs(dh, dh);
    if (mpq_cmp(dh, dl) < 0) lo = hi;
  }
  mpq_clears(d, f, t, dl, dh, nullptr);
  for (auto& x : m) mpq_clear(x);
  return lo;
}
#endif

#ifdef ZUMATRIX_HAVE_QUAD
// The inverse of a regular matrix in quad precision, row-major, counted
// from 0; empty when a pivot is zero.
template <class E>
std::vector<quad> inverse(const zu::Matrix<E>& a) {
  const int n = a.nrows();
  const auto un = static_cast<std::size_t>(n);
  std::vector<quad> m(un * 2 * un, 0);
  auto at = [&](int i, int j) -> quad& {
    return m[static_cast<std::size_t>(i) * 2 * un + static_cast<std::size_t>(j)];
  };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) at(i, j) = static_cast<quad>(a(i + 1, j + 1));
    at(i, n + i) = 1;
  }
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int i = c + 1; i < n; ++i)
      if ((at(i, c) < 0 ? -at(i, c) : at(i, c)) > (at(p, c) < 0 ? -at(p, c) : at(p, c))) p = i;
    if (at(p, c) == 0) return {};
    for (int j = 0; j < 2 * n; ++j) std::swap(at(p, j), at(c, j));
    const quad piv = at(c, c);
    for (int j = 0; j < 2 * n; ++j) at(c, j) /= piv;
    for (int i = 0; i < n; ++i) {
      if (i == c || at(i, c) == 0) continue;
      const quad f = at(i, c);
      for (int j = 0; j < 2 * n; ++j) at(i, j) -= f * at(c, j);
    }
  }
  std::vector<quad> x(un * un);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      x[static_cast<std::size_t>(i) * un + static_cast<std::size_t>(j)] = at(i, n + j);
  return x;
}

// How near an inverse x (x(i, j) counted from 1) comes to the quad one q:
// the largest error in units in the last place of E at its column's
// largest element, the share of elements that are q rounded to nearest,
// and the condition number in the 1-norm.
struct closeness {
  double worst_ulps = 0, share_rounded = 1, cond = 0;
};

template <class E, class X>
closeness compare(const zu::Matrix<E>& a, const std::vector<quad>& q, const X& x) {
  const int n = a.nrows();
  const auto un = static_cast<std::size_t>(n);
  closeness c;
  long rounded = 0;
  double norm_a = 0, norm_q = 0;
  for (int j = 0; j < n; ++j) {
    double top = 0, col_a = 0;
    for (int i = 0; i < n; ++i) {
      const auto v =
          static_cast<double>(q[static_cast<std::size_t>(i) * un + static_cast<std::size_t>(j)]);
      top = std::fmax(top, std::fabs(v));
      col_a += std::fabs(static_cast<double>(a(i + 1, j + 1)));
    }
    double col_q = 0;
    for (int i = 0; i < n; ++i)
      col_q += std::fabs(
          static_cast<double>(q[static_cast<std::size_t>(i) * un + static_cast<std::size_t>(j)]));
    norm_a = std::fmax(norm_a, col_a);
    norm_q = std::fmax(norm_q, col_q);
    const double ulp = std::ldexp(1.0, std::ilogb(top) - (std::numeric_limits<E>::digits - 1));
    for (int i = 0; i < n; ++i) {
      const quad e = q[static_cast<std::size_t>(i) * un + static_cast<std::size_t>(j)];
      const E got = x(i + 1, j + 1);
      const quad d = static_cast<quad>(got) - e;
      // Within the quad inverse's own error of it (an exact zero comes out
      // near 1e-35) counts as rounded too.
      if (got == static_cast<E>(e) || std::fabs(static_cast<double>(d)) <= 0x1p-90 * top) ++rounded;
      c.worst_ulps = std::fmax(c.worst_ulps, std::fabs(static_cast<double>(d)) / ulp);
    }
  }
  c.share_rounded = static_cast<double>(rounded) / static_cast<double>(un * un);
  c.cond = norm_a * norm_q;
  return c;
}
#endif

}  // namespace exact

#endif  // ZUMATRIX_TESTS_EXACT_H
