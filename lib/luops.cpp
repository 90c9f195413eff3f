// The element loops of LU (rowops.h), in explicit vectors (vectors.h) of
// four lanes, and of eight with AVX-512 where the processor has it; every
// lane does the scalar operations of the loop it replaces (no fused
// multiply-adds), so every path gives the same bits.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "detail.h"
#include "rowops.h"
#include "vectors.h"

namespace zu::detail {

namespace {

// The in-place loops below run on vectors V of L lanes and end on the last
// L elements, formed before the loop and stored after it over the loop's
// last chunk, which they overlap with the same values: no scalar
// remainder, whose exit branch the changing lengths of LU would
// mispredict.
template <class V>
ZU_INLINE void sub_loop(double* y, const double* x, double f, std::size_t n) {
  std::size_t i = 0;
#ifdef ZU_VECTORS
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  if (n >= L) {
    ZU_LOAD(V, ue, y + n - L);
    ZU_LOAD(V, ve, x + n - L);
    const V last = ue - f * ve;
    for (; i + L < n; i += L) {
      ZU_LOAD(V, u, y + i);
      ZU_LOAD(V, v, x + i);
      const V r = u - f * v;
      std::memcpy(y + i, &r, sizeof r);
    }
    std::memcpy(y + n - L, &last, sizeof last);
    return;
  }
#endif
  for (; i < n; ++i) y[i] -= f * x[i];
}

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
      double* y = a + p * stride;
      for (std::size_t j = 0; j < width; ++j) {
        const double t = u[j];
        u[j] = y[j];
        y[j] = t;
      }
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

// Rows 1 to count - 1 of y (`stride` apart, `width` columns) made
// y_i -= l_ik y_k for k = 0 to i - 1 in this order, l_ik = l[i * stride + k]:
// the unit lower triangle of l solved on y, the columns L at a time with
// the rows of each in `rows`, and the last L formed first (they may
// overlap the others) and stored last.
// The most rows that the strips below hold, and how many adjacent strips
// they take at a time: each element's terms form a chain of dependent
// differences in a fixed order, so the strips side by side give the
// processor independent chains to interleave.
constexpr std::size_t kMost = 64;
constexpr std::size_t kStrips = 4;

// Strips S of L columns each from y into rows (row i's strips at i * S).
template <class V, std::size_t S>
ZU_INLINE void load_strips(const double* y, V* v) {
  constexpr std::size_t L = sizeof(V) / sizeof(double);
#pragma GCC unroll 4
  for (std::size_t s = 0; s < S; ++s) std::memcpy(&v[s], y + s * L, sizeof(V));
}

template <class V, std::size_t S>
ZU_INLINE void store_strips(double* y, std::size_t from, std::size_t count, std::size_t stride,
                            const V* rows) {
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  for (std::size_t i = from; i < count; ++i)
#pragma GCC unroll 4
    for (std::size_t s = 0; s < S; ++s)
      std::memcpy(y + i * stride + s * L, &rows[i * S + s], sizeof(V));
}

template <class V, std::size_t S>
ZU_INLINE void lower_strips(const double* l, const double* y, std::size_t count, std::size_t stride,
                            V* rows) {
  for (std::size_t i = 0; i < count; ++i) {
    V v[S];
    load_strips<V, S>(y + i * stride, v);
    const double* li = l + i * stride;
    for (std::size_t k = 0; k < i; ++k) {
      const double m = li[k];
#pragma GCC unroll 4
      for (std::size_t s = 0; s < S; ++s) v[s] = v[s] - m * rows[k * S + s];
    }
#pragma GCC unroll 4
    for (std::size_t s = 0; s < S; ++s) rows[i * S + s] = v[s];
  }
}

template <class V>
ZU_INLINE void lower_loop(const double* l, double* y, std::size_t count, std::size_t width,
                          std::size_t stride) {
#ifdef ZU_VECTORS
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  if (width >= L && count <= kMost) {
    V last[kMost], rows[kMost * kStrips];
    const std::size_t e = width - L;
    lower_strips<V, 1>(l, y + e, count, stride, last);
    std::size_t j = 0;
    for (; j + kStrips * L <= e; j += kStrips * L) {
      lower_strips<V, kStrips>(l, y + j, count, stride, rows);
      store_strips<V, kStrips>(y + j, 1, count, stride, rows);
    }
    for (; j < e; j += L) {
      lower_strips<V, 1>(l, y + j, count, stride, rows);
      store_strips<V, 1>(y + j, 1, count, stride, rows);
    }
    store_strips<V, 1>(y + e, 1, count, stride, last);
    return;
  }
#endif
  for (std::size_t i = 1; i < count; ++i)
    for (std::size_t k = 0; k < i; ++k) {
      const double m = l[i * stride + k];
      for (std::size_t j = 0; j < width; ++j) y[i * stride + j] -= m * y[k * stride + j];
    }
}

// Columns [j0, j0 + L) of the rows of the count x count block y of the
// inverse's unit lower triangle, each element (i, j) taking y_i[j] -=
// l_ik y_k[j] for k from j to i - 1 in this order, into `rows`.
template <class V>
ZU_INLINE void diagonal_strip(const double* l, const double* y, std::size_t count,
                              std::size_t stride, std::size_t j0, V* rows) {
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  V at;
  for (std::size_t q = 0; q < L; ++q) at[q] = static_cast<double>(j0 + q);
  for (std::size_t i = 0; i < count; ++i) {
    ZU_LOAD(V, v, y + i * stride + j0);
    const double* li = l + i * stride;
    std::size_t k = j0;
    for (; k < i && k + 1 < j0 + L; ++k) {
      const V w = v - li[k] * rows[k];
      v = at <= static_cast<double>(k) ? w : v;
    }
    for (; k < i; ++k) v = v - li[k] * rows[k];
    rows[i] = v;
  }
}

template <class V>
ZU_INLINE void diagonal_loop(const double* l, double* y, std::size_t count, std::size_t stride) {
#ifdef ZU_VECTORS
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  if (count >= L && count <= kMost) {
    V last[kMost], rows[kMost];
    const std::size_t e = count - L;
    diagonal_strip<V>(l, y, count, stride, e, last);
    for (std::size_t j = 0; j < e; j += L) {
      diagonal_strip<V>(l, y, count, stride, j, rows);
      for (std::size_t i = 1; i < count; ++i) std::memcpy(y + i * stride + j, &rows[i], sizeof(V));
    }
    for (std::size_t i = 1; i < count; ++i) std::memcpy(y + i * stride + e, &last[i], sizeof(V));
    return;
  }
#endif
  for (std::size_t i = 1; i < count; ++i)
    for (std::size_t k = 0; k < i; ++k) {
      const double m = l[i * stride + k];
      for (std::size_t j = 0; j <= k; ++j) y[i * stride + j] -= m * y[k * stride + j];
    }
}

// Rows count - 1 down to 0 of y (`stride` apart, `width` columns) made
// y_i -= u_ik y_k for k = i + 1 to count - 1 in this order and then y_i /=
// u_ii, u_ik = u[i * stride + k]: the upper triangle of u solved on y, in
// strips as lower_loop().
template <class V, std::size_t S>
ZU_INLINE void upper_strips(const double* u, const double* y, std::size_t count, std::size_t stride,
                            V* rows) {
  for (std::size_t i = count; i-- > 0;) {
    V v[S];
    load_strips<V, S>(y + i * stride, v);
    const double* ui = u + i * stride;
    for (std::size_t k = i + 1; k < count; ++k) {
      const double m = ui[k];
#pragma GCC unroll 4
      for (std::size_t s = 0; s < S; ++s) v[s] = v[s] - m * rows[k * S + s];
    }
#pragma GCC unroll 4
    for (std::size_t s = 0; s < S; ++s) rows[i * S + s] = v[s] / ui[i];
  }
}

template <class V>
ZU_INLINE void upper_loop(const double* u, double* y, std::size_t count, std::size_t width,
                          std::size_t stride) {
#ifdef ZU_VECTORS
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  if (width >= L && count <= kMost) {
    V last[kMost], rows[kMost * kStrips];
    const std::size_t e = width - L;
    upper_strips<V, 1>(u, y + e, count, stride, last);
    std::size_t j = 0;
    for (; j + kStrips * L <= e; j += kStrips * L) {
      upper_strips<V, kStrips>(u, y + j, count, stride, rows);
      store_strips<V, kStrips>(y + j, 0, count, stride, rows);
    }
    for (; j < e; j += L) {
      upper_strips<V, 1>(u, y + j, count, stride, rows);
      store_strips<V, 1>(y + j, 0, count, stride, rows);
    }
    store_strips<V, 1>(y + e, 0, count, stride, last);
    return;
  }
#endif
  for (std::size_t i = count; i-- > 0;) {
    double* yi = y + i * stride;
    for (std::size_t k = i + 1; k < count; ++k) {
      const double m = u[i * stride + k];
      for (std::size_t j = 0; j < width; ++j) yi[j] -= m * y[k * stride + j];
    }
    for (std::size_t j = 0; j < width; ++j) yi[j] /= u[i * stride + i];
  }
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

#ifdef ZU_VECTORS
// Elements k to k + L of sub4_loop() below, into r (vectors pass by
// reference, as everywhere here, apart from the calling convention).
template <class V>
ZU_INLINE void four_updates(const double* y, const double* const* x, const double* f, std::size_t k,
                            V& r) {
  ZU_LOAD(V, u, y + k);
  ZU_LOAD(V, v0, x[0] + k);
  ZU_LOAD(V, v1, x[1] + k);
  ZU_LOAD(V, v2, x[2] + k);
  ZU_LOAD(V, v3, x[3] + k);
  r = (((u - f[0] * v0) - f[1] * v1) - f[2] * v2) - f[3] * v3;
}
#endif

// y[i] = (((y[i] - f[0] x[0][i]) - f[1] x[1][i]) - f[2] x[2][i]) - f[3] x[3][i]:
// four of the updates above, in their order, with one pass over y.
template <class V>
ZU_INLINE void sub4_loop(double* y, const double* const* x, const double* f, std::size_t n) {
  std::size_t i = 0;
#ifdef ZU_VECTORS
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  if (n >= L) {
    V last, r;
    four_updates<V>(y, x, f, n - L, last);
    for (; i + L < n; i += L) {
      four_updates<V>(y, x, f, i, r);
      std::memcpy(y + i, &r, sizeof r);
    }
    std::memcpy(y + n - L, &last, sizeof last);
    return;
  }
#endif
  for (; i < n; ++i)
    y[i] = (((y[i] - f[0] * x[0][i]) - f[1] * x[1][i]) - f[2] * x[2][i]) - f[3] * x[3][i];
}

#ifdef ZU_VECTORS
using v8d = double __attribute__((vector_size(64)));
using v8f = float __attribute__((vector_size(32)));
#else
using v4d = double;
using v8d = double;
using v4f = float;
using v8f = float;
#endif

#ifdef ZU_X86_KERNELS
#define ZU_LU_AVX512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl")))
#define ZU_INLINE_AVX512 \
  __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"), always_inline)) inline

// One column k of panel_loop() on the rows below the pivot row u, in
// registers of eight lanes, for a panel whose columns from k on lie in
// the chunks of eight q0 to q0 + Q - 1: each row's chunks loaded once
// under `valid` (the lanes before `width`), the update under `upd` (the
// lanes after k), the multiplier into lane k, and lane k + 1 of the result
// (chunk `next`, lane `lane`) kept in col while the pivot is sought.
template <int Q>
ZU_INLINE_AVX512 void column_avx512(double* a, std::size_t from, std::size_t rows,
                                    std::size_t stride, std::size_t q0, const double* u,
                                    const __mmask8* valid, const __mmask8* upd, __mmask8 at,
                                    int next, __m512i lane, double* col, const double* f,
                                    double& best, std::size_t& p) {
  __m512d uq[Q];
#pragma GCC unroll 8
  for (int q = 0; q < Q; ++q) uq[q] = _mm512_maskz_loadu_pd(valid[q], u + 8 * (q0 + q));
  for (std::size_t r = from; r < rows; ++r) {
    double* x = a + r * stride + 8 * q0;
    const __m512d m = _mm512_set1_pd(f[r]);
    double c = 0;
#pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) {
      __m512d v = _mm512_maskz_loadu_pd(valid[q], x + 8 * q);
      v = _mm512_mask_sub_pd(v, upd[q], v, _mm512_mul_pd(m, uq[q]));
      if (q == 0) v = _mm512_mask_mov_pd(v, at, m);
      if (q == next) c = _mm512_cvtsd_f64(_mm512_mask_permutexvar_pd(v, 1, lane, v));
      _mm512_mask_storeu_pd(x + 8 * q, valid[q], v);
    }
    col[r] = c;
    const double mc = std::fabs(c);
    if (r == from || mc > best) {
      best = mc;
      p = r;
    }
  }
}

// panel_loop() in AVX-512 registers, with the same operations in every
// lane (a product, then a difference) and so the same bits.
ZU_LU_AVX512 bool panel_avx512(double* a, std::size_t rows, std::size_t width, std::size_t stride,
                               int* piv, double* col, double* f) {
  if (width > 64 || width < 2) return panel_loop<v8d>(a, rows, width, stride, piv, col, f);
  for (std::size_t r = 0; r < rows; ++r) col[r] = a[r * stride];
  double best = 0;
  std::size_t p = pivot_of(col, 0, rows, best);
  bool regular = true;
  const std::size_t chunks = (width + 7) / 8;
  __mmask8 valid[8], upd[8];
  for (std::size_t q = 0; q < chunks; ++q)
    valid[q] = static_cast<__mmask8>(width - 8 * q >= 8 ? 0xff : (1u << (width - 8 * q)) - 1);
  for (std::size_t k = 0; k < width; ++k) {
    if (!(best > 0)) regular = false;
    piv[k] = static_cast<int>(p);
    double* u = a + k * stride;
    if (p != k) {
      swap_loop<v8d>(u, a + p * stride, width);
      col[p] = col[k];
    }
    if (k + 1 == rows) break;
    quotients<v8d>(col, f, u[k], k + 1, rows);
    if (k + 1 == width) {
      for (std::size_t r = k + 1; r < rows; ++r) a[r * stride + k] = f[r];
      break;
    }
    const std::size_t q0 = k / 8;
    for (std::size_t q = q0; q < chunks; ++q) upd[q - q0] = valid[q];
    upd[0] = static_cast<__mmask8>(upd[0] & (0xfeu << (k % 8)));
    const auto at = static_cast<__mmask8>(1u << (k % 8));
    const int next = static_cast<int>((k + 1) / 8 - q0);
    const __m512i lane = _mm512_set1_epi64(static_cast<long long>((k + 1) % 8));
    const __mmask8* vq = valid + q0;
    switch (chunks - q0) {
#define ZU_COLUMN(Q)                                                                           \
  case Q:                                                                                      \
    column_avx512<Q>(a, k + 1, rows, stride, q0, u, vq, upd, at, next, lane, col, f, best, p); \
    break;
      ZU_COLUMN(1)
      ZU_COLUMN(2)
      ZU_COLUMN(3)
      ZU_COLUMN(4)
      ZU_COLUMN(5)
      ZU_COLUMN(6)
      ZU_COLUMN(7)
      ZU_COLUMN(8)
#undef ZU_COLUMN
      default:
        break;
    }
  }
  return regular;
}
#endif

// V is a type, which cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZU_LU_VARIANT(NAME, ATTR, V, W, PANEL)                                                   \
  ATTR void sub_##NAME(double* y, const double* x, double f, std::size_t n) {                    \
    sub_loop<V>(y, x, f, n);                                                                     \
  }                                                                                              \
  ATTR void sub4_##NAME(double* y, const double* const* x, const double* f, std::size_t n) {     \
    sub4_loop<V>(y, x, f, n);                                                                    \
  }                                                                                              \
  ATTR void lower_##NAME(const double* l, double* y, std::size_t count, std::size_t width,       \
                         std::size_t stride) {                                                   \
    lower_loop<V>(l, y, count, width, stride);                                                   \
  }                                                                                              \
  ATTR void diagonal_##NAME(const double* l, double* y, std::size_t count, std::size_t stride) { \
    diagonal_loop<V>(l, y, count, stride);                                                       \
  }                                                                                              \
  ATTR void upper_##NAME(const double* u, double* y, std::size_t count, std::size_t width,       \
                         std::size_t stride) {                                                   \
    upper_loop<V>(u, y, count, width, stride);                                                   \
  }                                                                                              \
  ATTR void swap_##NAME(double* x, double* y, std::size_t n) { swap_loop<V>(x, y, n); }          \
  ATTR bool widen_float_##NAME(const float* d, double* a, std::size_t count) {                   \
    return widen_loop<V, W>(d, a, count);                                                        \
  }                                                                                              \
  ATTR bool widen_double_##NAME(const double* d, double* a, std::size_t count) {                 \
    return widen_loop<V, W>(d, a, count);                                                        \
  }                                                                                              \
  constexpr lu_kernels k_##NAME{sub_##NAME,   sub4_##NAME,        PANEL,                         \
                                lower_##NAME, diagonal_##NAME,    upper_##NAME,                  \
                                swap_##NAME,  widen_float_##NAME, widen_double_##NAME};

bool panel_plain(double* a, std::size_t rows, std::size_t width, std::size_t stride, int* piv,
                 double* col, double* f) {
  return panel_loop<v4d>(a, rows, width, stride, piv, col, f);
}
ZU_LU_VARIANT(plain, , v4d, v4f, panel_plain)
#ifdef ZU_X86_KERNELS
ZU_AVX2 bool panel_avx2(double* a, std::size_t rows, std::size_t width, std::size_t stride,
                        int* piv, double* col, double* f) {
  return panel_loop<v4d>(a, rows, width, stride, piv, col, f);
}
ZU_LU_VARIANT(avx2, ZU_AVX2, v4d, v4f, panel_avx2)
ZU_LU_VARIANT(avx512, ZU_LU_AVX512, v8d, v8f, panel_avx512)
const lu_kernels kLu[kIsaCount] = {k_plain, k_avx2, k_avx512};
#else
const lu_kernels kLu[kIsaCount] = {k_plain, k_plain, k_plain};
#endif
#undef ZU_LU_VARIANT
// NOLINTEND(bugprone-macro-parentheses)

// Chosen once, so that a row's loop pays no more than an indirect call.
const lu_kernels& loops() {
  static const lu_kernels& k = pick(kLu);
  return k;
}

}  // namespace

const lu_kernels& lu_kernels_for(isa i) { return kLu[static_cast<int>(i)]; }

void sub_scaled(double* y, const double* x, double f, std::size_t n) {
  loops().sub_scaled(y, x, f, n);
}

void sub_scaled4(double* y, const double* const* x, const double* f, std::size_t n) {
  loops().sub_scaled4(y, x, f, n);
}

bool eliminate_panel(double* a, std::size_t rows, std::size_t width, std::size_t stride, int* piv,
                     double* col, double* f) {
  return loops().panel(a, rows, width, stride, piv, col, f);
}

void swap_elements(double* x, double* y, std::size_t n) { loops().swap(x, y, n); }

void invert_unit_lower(const double* l, double* y, std::size_t count, std::size_t stride) {
  loops().diagonal(l, y, count, stride);
}

void solve_upper(const double* u, double* y, std::size_t count, std::size_t width,
                 std::size_t stride) {
  loops().upper(u, y, count, width, stride);
}

bool widen(const float* d, double* a, std::size_t count) {
  return loops().widen_float(d, a, count);
}

bool widen(const double* d, double* a, std::size_t count) {
  return loops().widen_double(d, a, count);
}

void solve_unit_lower(const double* l, double* y, std::size_t count, std::size_t width,
                      std::size_t stride) {
  loops().lower(l, y, count, width, stride);
}

}  // namespace zu::detail
