// The element loops of LU (rowops.h), in explicit vectors (vectors.h) of
// four lanes, and of eight with AVX-512 where the processor has it; every
// lane does the scalar operations of the loop it replaces (no fused
// multiply-adds), so every path gives the same bits.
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

// The rows below pivot row c of a row-major block, `stride` apart, each
// made x[c] = x[c] / u[c] (the multiplier) and x[j] -= x[c] * u[j] for
// c < j < width.
template <class V>
ZU_INLINE void elim_loop(double* a, std::size_t rows, std::size_t c, std::size_t width,
                         std::size_t stride) {
  const double* u = a - stride;
  for (std::size_t r = 0; r < rows; ++r) {
    double* x = a + r * stride;
    const double f = x[c] / u[c];
    x[c] = f;
    sub_loop<V>(x + c + 1, u + c + 1, f, width - c - 1);
  }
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
#else
using v4d = double;
using v8d = double;
#endif

// V is a type, which cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZU_LU_VARIANT(NAME, ATTR, V)                                                         \
  ATTR void sub_##NAME(double* y, const double* x, double f, std::size_t n) {                \
    sub_loop<V>(y, x, f, n);                                                                 \
  }                                                                                          \
  ATTR void elim_##NAME(double* a, std::size_t rows, std::size_t c, std::size_t width,       \
                        std::size_t stride) {                                                \
    elim_loop<V>(a, rows, c, width, stride);                                                 \
  }                                                                                          \
  ATTR void sub4_##NAME(double* y, const double* const* x, const double* f, std::size_t n) { \
    sub4_loop<V>(y, x, f, n);                                                                \
  }                                                                                          \
  constexpr lu_kernels k_##NAME{sub_##NAME, elim_##NAME, sub4_##NAME};

ZU_LU_VARIANT(plain, , v4d)
#ifdef ZU_X86_KERNELS
ZU_LU_VARIANT(avx2, ZU_AVX2, v4d)
ZU_LU_VARIANT(avx512, __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))), v8d)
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

void eliminate(double* a, std::size_t rows, std::size_t c, std::size_t width, std::size_t stride) {
  loops().eliminate(a, rows, c, width, stride);
}

}  // namespace zu::detail
