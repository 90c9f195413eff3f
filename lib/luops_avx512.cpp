// LU's panel in AVX-512 registers (rowops.h, luloops.h): compiled for
// AVX-512 by its own attribute, so the file builds for any x86-64; it runs
// only where isa_supported(isa::avx512).
#include "detail.h"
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

// One column k of panel_loop() on the rows below the pivot row, in
// registers of eight lanes: a and u from column k + 1 of the rows and of
// the pivot row, the `Q` chunks of the columns from there to the width
// each loaded once, the last one under `last`, the multiplier stored into
// column k and lane 0 of the first chunk, column k + 1, kept in col while
// the pivot is sought. d is the pivot.
template <std::size_t Q>
ZU_INLINE_AVX512 void column_avx512(double* a, std::size_t from, std::size_t rows,
                                    std::size_t stride, const double* u, __mmask8 last, double* col,
                                    double d, double& best, std::size_t& p) {
  __m512d uq[Q];
#pragma GCC unroll 8
  for (std::size_t q = 0; q < Q; ++q)
    uq[q] = q == Q - 1 ? _mm512_maskz_loadu_pd(last, u + 8 * q) : _mm512_loadu_pd(u + 8 * q);
  // col in blocks of eight rows from row 0 of the panel, read and written
  // whole, so that each block read comes from one block written: the
  // multipliers of a block divided as a vector ahead of its rows and taken
  // from its lanes, the rows' next elements gathered into a vector stored
  // after its last row.
  const __m512d dv = _mm512_set1_pd(d);
  __m512d fq = dv, cq = dv;
  for (std::size_t r = from; r < rows; ++r) {
    const std::size_t j = r % 8;
    if (j == 0 || r == from) fq = _mm512_div_pd(_mm512_loadu_pd(col + r - j), dv);
    double* x = a + r * stride;
    const __m512d m =
        _mm512_mask_permutexvar_pd(fq, 0xff, _mm512_set1_epi64(static_cast<long long>(j)), fq);
    double c = 0;
#pragma GCC unroll 8
    for (std::size_t q = 0; q < Q; ++q) {
      __m512d v = q == Q - 1 ? _mm512_maskz_loadu_pd(last, x + 8 * q) : _mm512_loadu_pd(x + 8 * q);
      v = _mm512_sub_pd(v, _mm512_mul_pd(m, uq[q]));
      if (q == 0) c = _mm512_cvtsd_f64(v);
      if (q == Q - 1)
        _mm512_mask_storeu_pd(x + 8 * q, last, v);
      else
        _mm512_storeu_pd(x + 8 * q, v);
    }
    x[-1] = _mm512_cvtsd_f64(m);
    cq = _mm512_mask_broadcastsd_pd(cq, static_cast<__mmask8>(1u << j), _mm_set_sd(c));
    if (j == 7 || r + 1 == rows) _mm512_storeu_pd(col + r - j, cq);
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
  for (std::size_t k = 0; k < width; ++k) {
    if (!(best > 0)) regular = false;
    piv[k] = static_cast<int>(p);
    double* u = a + k * stride;
    if (p != k) {
      swap_loop<v8d>(u, a + p * stride, width);
      col[p] = col[k];
    }
    if (k + 1 == rows) break;
    if (k + 1 == width) {
      quotients<v8d>(col, f, u[k], k + 1, rows);
      for (std::size_t r = k + 1; r < rows; ++r) a[r * stride + k] = f[r];
      break;
    }
    const std::size_t rest = width - k - 1;
    const auto last = static_cast<__mmask8>(0xffu >> ((8 - rest % 8) % 8));
    double* const ak = a + k + 1;
    const double* const uk = u + k + 1;
    switch ((rest + 7) / 8) {
#define ZU_COLUMN(Q)                                                         \
  case Q:                                                                    \
    column_avx512<Q>(ak, k + 1, rows, stride, uk, last, col, u[k], best, p); \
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
