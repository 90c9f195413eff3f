// The element loops of LU (rowops.h), in explicit vectors (vectors.h) of
// four lanes, and of eight with AVX-512 where the processor has it (its
// panel in luops_avx512.cpp); every lane does the scalar operations of the
// loop it replaces (no fused multiply-adds), so every path gives the same
// bits. The triangular solves are here, the panel's loops in luloops.h.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "detail.h"
#include "luloops.h"
#include "rowops.h"
#include "vectors.h"

namespace zu::detail {

namespace {

using luloops::panel_loop;
using luloops::swap_loop;
using luloops::widen_loop;

// The most rows that the strips below hold, and how many adjacent strips
// they take at a time: each element's terms form a chain of dependent
// differences in a fixed order, so the strips side by side give the
// processor independent chains to interleave.
constexpr std::size_t kMost = 64;
constexpr std::size_t kStrips = 8;

// F<V, n> on the arguments, for the n strips of a group.
#define ZU_STRIPS(F, ...)   \
  switch (n) {              \
    case 1:                 \
      F<V, 1>(__VA_ARGS__); \
      break;                \
    case 2:                 \
      F<V, 2>(__VA_ARGS__); \
      break;                \
    case 3:                 \
      F<V, 3>(__VA_ARGS__); \
      break;                \
    case 4:                 \
      F<V, 4>(__VA_ARGS__); \
      break;                \
    case 5:                 \
      F<V, 5>(__VA_ARGS__); \
      break;                \
    case 6:                 \
      F<V, 6>(__VA_ARGS__); \
      break;                \
    case 7:                 \
      F<V, 7>(__VA_ARGS__); \
      break;                \
    default:                \
      F<V, 8>(__VA_ARGS__); \
      break;                \
  }

// The strips of a group: S of L columns each, strip s from column off[s]
// of y; rows[i * S + s] holds row i's strip s.
template <class V, std::size_t S>
ZU_INLINE void load_strips(const double* y, const std::size_t* off, V* v) {
#pragma GCC unroll 8
  for (std::size_t s = 0; s < S; ++s) std::memcpy(&v[s], y + off[s], sizeof(V));
}

template <class V, std::size_t S>
ZU_INLINE void store_strips(double* y, const std::size_t* off, std::size_t from, std::size_t count,
                            std::size_t stride, const V* rows) {
  for (std::size_t i = from; i < count; ++i)
#pragma GCC unroll 8
    for (std::size_t s = 0; s < S; ++s)
      std::memcpy(y + i * stride + off[s], &rows[i * S + s], sizeof(V));
}

// The strips of `width` columns (at least L) in groups, each group's
// rows formed whole before any is stored: the last strip ends on the last
// column and may overlap the one before it, which is why the groups go
// from the right, the first one holding both (overlapping columns come
// out the same in either, from the same values). Groups of up to eight
// strips where V has eight lanes, four where it has four; F<V, n> takes
// the n strips of a group at the offsets `off`.
#define ZU_BY_GROUPS(F, ...)                                                                 \
  do {                                                                                       \
    constexpr std::size_t most = L >= 8 ? kStrips : kStrips / 2;                             \
    const std::size_t strips = (width + L - 1) / L;                                          \
    std::size_t off[kStrips];                                                                \
    for (std::size_t end = strips; end > 0;) {                                               \
      const std::size_t begin = end > most ? end - most : 0;                                 \
      for (std::size_t t = begin; t < end; ++t) off[t - begin] = std::min(t * L, width - L); \
      const std::size_t n = end - begin;                                                     \
      ZU_STRIPS(F, __VA_ARGS__);                                                             \
      end = begin;                                                                           \
    }                                                                                        \
  } while (false)

template <class V, std::size_t S>
ZU_INLINE void lower_strips(const double* l, double* y, std::size_t count, std::size_t stride,
                            const std::size_t* off, V* rows) {
  for (std::size_t i = 0; i < count; ++i) {
    V v[S];
    load_strips<V, S>(y + i * stride, off, v);
    const double* li = l + i * stride;
    for (std::size_t k = 0; k < i; ++k) {
      const double m = li[k];
#pragma GCC unroll 8
      for (std::size_t s = 0; s < S; ++s) v[s] = v[s] - m * rows[k * S + s];
    }
#pragma GCC unroll 8
    for (std::size_t s = 0; s < S; ++s) rows[i * S + s] = v[s];
  }
  store_strips<V, S>(y, off, 1, count, stride, rows);
}

template <class V>
ZU_INLINE void lower_loop(const double* l, double* y, std::size_t count, std::size_t width,
                          std::size_t stride) {
#ifdef ZU_VECTORS
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  if (width >= L && count <= kMost) {
    V rows[kMost * kStrips];
    ZU_BY_GROUPS(lower_strips, l, y, count, stride, off, rows);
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
ZU_INLINE void upper_strips(const double* u, double* y, std::size_t count, std::size_t stride,
                            const std::size_t* off, V* rows) {
  for (std::size_t i = count; i-- > 0;) {
    V v[S];
    load_strips<V, S>(y + i * stride, off, v);
    const double* ui = u + i * stride;
    for (std::size_t k = i + 1; k < count; ++k) {
      const double m = ui[k];
#pragma GCC unroll 8
      for (std::size_t s = 0; s < S; ++s) v[s] = v[s] - m * rows[k * S + s];
    }
#pragma GCC unroll 8
    for (std::size_t s = 0; s < S; ++s) rows[i * S + s] = v[s] / ui[i];
  }
  store_strips<V, S>(y, off, 0, count, stride, rows);
}

template <class V>
ZU_INLINE void upper_loop(const double* u, double* y, std::size_t count, std::size_t width,
                          std::size_t stride) {
#ifdef ZU_VECTORS
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  if (width >= L && count <= kMost) {
    V rows[kMost * kStrips];
    ZU_BY_GROUPS(upper_strips, u, y, count, stride, off, rows);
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

#ifdef ZU_VECTORS
using v8d = double __attribute__((vector_size(64)));
using v8f = float __attribute__((vector_size(32)));
#else
using v4d = double;
using v8d = double;
using v4f = float;
using v8f = float;
#endif

// V is a type, which cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZU_LU_VARIANT(NAME, ATTR, V, W, PANEL)                                                     \
  ATTR void lower_##NAME(const double* l, double* y, std::size_t count, std::size_t width,         \
                         std::size_t stride) {                                                     \
    lower_loop<V>(l, y, count, width, stride);                                                     \
  }                                                                                                \
  ATTR void diagonal_##NAME(const double* l, double* y, std::size_t count, std::size_t stride) {   \
    diagonal_loop<V>(l, y, count, stride);                                                         \
  }                                                                                                \
  ATTR void upper_##NAME(const double* u, double* y, std::size_t count, std::size_t width,         \
                         std::size_t stride) {                                                     \
    upper_loop<V>(u, y, count, width, stride);                                                     \
  }                                                                                                \
  ATTR void swap_##NAME(double* x, double* y, std::size_t n) { swap_loop<V>(x, y, n); }            \
  ATTR bool widen_float_##NAME(const float* d, double* a, std::size_t count) {                     \
    return widen_loop<V, W>(d, a, count);                                                          \
  }                                                                                                \
  ATTR bool widen_double_##NAME(const double* d, double* a, std::size_t count) {                   \
    return widen_loop<V, W>(d, a, count);                                                          \
  }                                                                                                \
  constexpr lu_kernels k_##NAME{PANEL,       lower_##NAME,       diagonal_##NAME,    upper_##NAME, \
                                swap_##NAME, widen_float_##NAME, widen_double_##NAME};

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
ZU_LU_VARIANT(avx512, __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))), v8d, v8f,
              panel_avx512)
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
