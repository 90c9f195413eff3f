// Internal: the element loops of LU's panels as templates over a vector
// type V of L doubles (vectors.h), for luops.cpp and luops_avx512.cpp.
// Every lane does the scalar operations of the loop it replaces (no fused
// multiply-adds), so every instantiation gives the same bits.

#ifndef ZUMATRIX_LULOOPS_H
#define ZUMATRIX_LULOOPS_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "detail.h"
#include "vectors.h"

namespace zu::detail::luloops {

// The pivot of column k of a panel: the first of the largest magnitudes
// among col[k, rows), a NaN at k itself kept (as a scan from k with `>`
// keeps it); its magnitude in best.
ZU_INLINE std::size_t pivot_of(const double* col, std::size_t k, std::size_t rows, double& best) {
  std::size_t p = k;
  best = std::fabs(col[k]);
  for (std::size_t r = k + 1; r < rows; ++r) {
    const double m = std::fabs(col[r]);
    if (m > best) {
      best = m;
      p = r;
    }
  }
  return p;
}

// f[i] = col[i] / d for i in [from, to), as vectors ending on the last L.
template <class V>
ZU_INLINE void quotients(const double* col, double* f, double d, std::size_t from, std::size_t to) {
  std::size_t i = from;
#ifdef ZU_VECTORS
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  if (to - from >= L) {
    for (; i + L < to; i += L) {
      ZU_LOAD(V, v, col + i);
      const V q = v / d;
      std::memcpy(f + i, &q, sizeof q);
    }
    i = to - L;
    ZU_LOAD(V, v, col + i);
    const V q = v / d;
    std::memcpy(f + i, &q, sizeof q);
    return;
  }
#endif
  for (; i < to; ++i) f[i] = col[i] / d;
}

// x[j] -= f * u[j] for j in [s, width) of one row of a panel, as
// sub_loop() but ending on the last L elements of the row even where they
// begin before s (those lanes then keep their values).
template <class V>
ZU_INLINE void row_update(double* x, const double* u, double f, std::size_t s, std::size_t width) {
#ifdef ZU_VECTORS
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  if (width >= L && width > s) {
    const std::size_t e = width - L;
    ZU_LOAD(V, ue, x + e);
    ZU_LOAD(V, ve, u + e);
    V last = ue - f * ve;
    if (e < s) {
      V at;
      for (std::size_t l = 0; l < L; ++l) at[l] = static_cast<double>(e + l);
      last = at >= static_cast<double>(s) ? last : ue;
    }
    for (std::size_t i = s; i < e; i += L) {
      ZU_LOAD(V, w, x + i);
      ZU_LOAD(V, v, u + i);
      const V r = w - f * v;
      std::memcpy(x + i, &r, sizeof r);
    }
    std::memcpy(x + e, &last, sizeof last);
    return;
  }
#endif
  for (std::size_t j = s; j < width; ++j) x[j] -= f * u[j];
}

// Exchanges the n elements of x and y.
template <class V>
ZU_INLINE void swap_loop(double* x, double* y, std::size_t n) {
  std::size_t j = 0;
#ifdef ZU_VECTORS
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  for (; j + L <= n; j += L) {
    ZU_LOAD(V, u, x + j);
    ZU_LOAD(V, v, y + j);
    std::memcpy(x + j, &v, sizeof v);
    std::memcpy(y + j, &u, sizeof u);
  }
#endif
  for (; j < n; ++j) {
    const double t = x[j];
    x[j] = y[j];
    y[j] = t;
  }
}

// The elimination of a panel of `rows` rows (`stride` apart) and `width`
// columns, pivoting rows within the panel only: for each column k, the
// pivot row p of pivot_of() exchanged with row k (piv[k] = p), the
// multipliers below it x[k] / u[k] in place of x[k] and x[j] -= multiplier
// * u[j] for k < j < width. Column k + 1 is kept apart in col as it is
// formed, where its pivot is sought meanwhile; f holds the multipliers,
// formed as vectors ahead of the rows that take them. False when a pivot
// is zero or NaN.
template <class V>
ZU_INLINE bool panel_loop(double* a, std::size_t rows, std::size_t width, std::size_t stride,
                          int* piv, double* col, double* f) {
  for (std::size_t r = 0; r < rows; ++r) col[r] = a[r * stride];
  double best = 0;
  std::size_t p = pivot_of(col, 0, rows, best);
  bool regular = true;
  for (std::size_t k = 0; k < width; ++k) {
    if (!(best > 0)) regular = false;
    piv[k] = static_cast<int>(p);
    double* u = a + k * stride;
    if (p != k) {
      swap_loop<V>(u, a + p * stride, width);
      col[p] = col[k];
    }
    if (k + 1 == rows) break;
    quotients<V>(col, f, u[k], k + 1, rows);
    if (k + 1 == width) {
      for (std::size_t r = k + 1; r < rows; ++r) a[r * stride + k] = f[r];
      break;
    }
    const double u1 = u[k + 1];
    for (std::size_t r = k + 1; r < rows; ++r) {
      double* x = a + r * stride;
      const double m = f[r];
      const double c = x[k + 1] - m * u1;
      row_update<V>(x, u, m, k + 1, width);
      x[k] = m;
      col[r] = c;
      const double mc = std::fabs(c);
      if (r == k + 1 || mc > best) {
        best = mc;
        p = r;
      }
    }
  }
  return regular;
}

// a = d for `count` elements, d float (W its vectors of L lanes) or
// double; whether all are finite. No exit in the loop: a larger matrix's
// determinant has no other pass over its elements before LU.
template <class V, class W, class E>
ZU_INLINE bool widen_loop(const E* d, double* a, std::size_t count) {
  std::size_t k = 0;
  bool finite = true;
#ifdef ZU_VECTORS
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  if (count >= L) {
    // x - x is 0 for a finite x and NaN otherwise, and a NaN stays in
    // the sum.
    V sum = {};
    for (; k + L <= count; k += L) {
      V x;
      if constexpr (sizeof(E) == sizeof(float)) {
        ZU_LOAD(W, e, d + k);
        x = __builtin_convertvector(e, V);
      } else {
        std::memcpy(&x, d + k, sizeof x);
      }
      std::memcpy(a + k, &x, sizeof x);
      sum += x - x;
    }
    for (std::size_t l = 0; l < L; ++l) finite &= sum[l] == 0;
  }
#endif
  for (; k < count; ++k) {
    a[k] = static_cast<double>(d[k]);
    finite &= std::fabs(a[k]) <= DBL_MAX;
  }
  return finite;
}

}  // namespace zu::detail::luloops

#endif  // ZUMATRIX_LULOOPS_H
