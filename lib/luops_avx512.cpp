// LU's panel in AVX-512 registers (rowops.h, luloops.h): compiled for
// AVX-512 by its own attribute, so the file builds for any x86-64; it runs
// only where isa_supported(isa::avx512).
#include "luloops.h"
#include "rowops.h"

#ifdef ZU_X86_KERNELS

namespace zu::detail {

namespace {

using luloops::pivot_of;
using luloops::quotients;
using luloops::swap_loop;
using v8d = double __attribute__((vector_size(64)));

#define ZU_LU_AVX512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl")))
#define ZU_INLINE_AVX512 \
  __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"), always_inline)) inline

// One column k of panel_loop() on the rows below the pivot row u, in
// registers of eight lanes, a and u from the chunk of eight that holds
// column k, the panel's columns from there on in Q chunks: each row's
// chunks loaded once (the last under `last`, the lanes before the width),
// the first one's update under `first` (the lanes after k), the multiplier
// into lane k (`at`), and lane k + 1 of the result (chunk `next`, lane
// `lane`) kept in col while the pivot is sought.
template <int Q>
ZU_INLINE_AVX512 void column_avx512(double* a, std::size_t from, std::size_t rows,
                                    std::size_t stride, const double* u, __mmask8 first,
                                    __mmask8 last, __mmask8 at, int next, __m512i lane, double* col,
                                    const double* f, double& best, std::size_t& p) {
  // Only the first chunk has lanes at or before k and only the last one
  // lanes at or beyond the width: the others go unmasked.
  __m512d uq[Q];
#pragma GCC unroll 8
  for (int q = 0; q < Q; ++q)
    uq[q] = q == Q - 1 ? _mm512_maskz_loadu_pd(last, u + 8 * q) : _mm512_loadu_pd(u + 8 * q);
  for (std::size_t r = from; r < rows; ++r) {
    double* x = a + r * stride;
    const __m512d m = _mm512_set1_pd(f[r]);
    double c = 0;
#pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) {
      __m512d v = q == Q - 1 ? _mm512_maskz_loadu_pd(last, x + 8 * q) : _mm512_loadu_pd(x + 8 * q);
      const __m512d t = _mm512_mul_pd(m, uq[q]);
      if (q == 0) {
        v = _mm512_mask_sub_pd(v, first, v, t);
        v = _mm512_mask_mov_pd(v, at, m);
      } else {
        v = _mm512_sub_pd(v, t);
      }
      if (q == next) c = _mm512_cvtsd_f64(_mm512_mask_permutexvar_pd(v, 1, lane, v));
      if (q == Q - 1)
        _mm512_mask_storeu_pd(x + 8 * q, last, v);
      else
        _mm512_storeu_pd(x + 8 * q, v);
    }
    col[r] = c;
    const double mc = std::fabs(c);
    if (r == from || mc > best) {
      best = mc;
      p = r;
    }
  }
}

}  // namespace

// panel_loop() in AVX-512 registers, with the same operations in every
// lane (a product, then a difference) and so the same bits.
ZU_LU_AVX512 bool panel_avx512(double* a, std::size_t rows, std::size_t width, std::size_t stride,
                               int* piv, double* col, double* f) {
  if (width > 64 || width < 2) return luloops::panel_loop<v8d>(a, rows, width, stride, piv, col, f);
  for (std::size_t r = 0; r < rows; ++r) col[r] = a[r * stride];
  double best = 0;
  std::size_t p = pivot_of(col, 0, rows, best);
  bool regular = true;
  const std::size_t chunks = (width + 7) / 8;
  __mmask8 valid[8];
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
    const auto first = static_cast<__mmask8>(valid[q0] & (0xfeu << (k % 8)));
    const auto at = static_cast<__mmask8>(1u << (k % 8));
    const int next = static_cast<int>((k + 1) / 8 - q0);
    const __m512i lane = _mm512_set1_epi64(static_cast<long long>((k + 1) % 8));
    double* const ak = a + 8 * q0;
    const double* const uk = u + 8 * q0;
    switch (chunks - q0) {
#define ZU_COLUMN(Q)                                                                             \
  case Q:                                                                                        \
    column_avx512<Q>(ak, k + 1, rows, stride, uk, first, valid[chunks - 1], at, next, lane, col, \
                     f, best, p);                                                                \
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

}  // namespace zu::detail

#endif
