// The reduction's row loops in AVX-512 registers. Each function is compiled
// for AVX-512 by its own attribute, so the file builds for any x86-64; they
// run only where isa_supported(isa::avx512). Every lane does the scalar
// operations of the plain loop in rowops.cpp (or ones that round the same),
// so the bits, the flags and the magnitudes rowops.h defines are the same;
// a row's last elements are taken under a mask instead of by a scalar loop.
#include "rowops.h"

#ifdef ZU_X86_KERNELS

#include <cfloat>
#include <cmath>
#include <cstring>

#include "detail.h"
#include "floatrun.h"
#include "intrinsics.h"

namespace zu::detail {

namespace {

#define ZU_AVX512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl")))
#define ZU_INLINE_AVX512 \
  __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"), always_inline)) inline

using rowbits::kDoubleNanBits;
using rowbits::kFloatMinBits;
using rowbits::kFloatNanBits;
using rowbits::kLowBits;
using rowbits::kMagnitude;

// The lanes of the first n of eight, for n <= 8.
ZU_INLINE_AVX512 __mmask8 first(std::size_t n) { return static_cast<__mmask8>((1u << n) - 1); }

// |v| <= DBL_MAX: finite, and not a NaN.
ZU_INLINE_AVX512 __mmask8 finite(__m512d m) {
  return _mm512_cmp_pd_mask(m, _mm512_set1_pd(DBL_MAX), _CMP_LE_OQ);
}

// The canonical quiet NaN in place of every NaN lane.
ZU_INLINE_AVX512 __m256 settle(__m256 v) {
  return _mm256_mask_blend_ps(
      _mm256_cmp_ps_mask(v, v, _CMP_UNORD_Q), v,
      _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(kFloatNanBits))));
}
ZU_INLINE_AVX512 __m512d settle(__m512d v) {
  return _mm512_mask_blend_pd(
      _mm512_cmp_pd_mask(v, v, _CMP_UNORD_Q), v,
      _mm512_castsi512_pd(_mm512_set1_epi64(static_cast<long long>(kDoubleNanBits))));
}

// The float loop's state past its first odd chunk: the factors, the flags
// and the largest magnitude so far, lane by lane. A NaN lane leaves top as
// it is; an infinite one enters it, which the contract allows (the flags
// tell).
struct float_lanes {
  __m512d f, f1, top;
  __m256i odd;

  // The elements k to k + 7 of the lanes `in`, NaNs stored as they come:
  // they are flagged, and settled afterwards.
  ZU_INLINE_AVX512 void eight(float* a, const double* b, double* w, std::size_t k, __mmask8 in) {
    const __m512d x = _mm512_cvtps_pd(_mm256_maskz_loadu_ps(in, a + k));
    const __m512d y = _mm512_maskz_loadu_pd(in, b + k);
    const __m512d r = _mm512_add_pd(_mm512_mul_pd(x, f), _mm512_mul_pd(y, f1));
    _mm512_mask_storeu_pd(w + k, in, r);
    top = _mm512_max_pd(_mm512_abs_pd(r), top);
    const __m256 v = _mm512_cvtpd_ps(r);
    const __m256i um =
        _mm256_and_si256(_mm256_castps_si256(v), _mm256_set1_epi32(static_cast<int>(kMagnitude)));
    const __m256i lo = _mm256_sub_epi32(um, _mm256_set1_epi32(static_cast<int>(kLowBits)));
    const __m256i hi = _mm256_add_epi32(um, _mm256_set1_epi32(static_cast<int>(kFloatMinBits)));
    odd = _mm256_mask_or_epi32(odd, in, odd, _mm256_or_si256(lo, hi));
    _mm256_mask_storeu_ps(a + k, in, v);
  }
};

// The canonical quiet NaN in place of every NaN of a[from, to).
ZU_AVX512 void settle_row(float* a, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; i += 8) {
    const __mmask8 in = to - i >= 8 ? static_cast<__mmask8>(0xff) : first(to - i);
    const __m256 v = _mm256_maskz_loadu_ps(in, a + i);
    _mm256_mask_storeu_ps(a + i, _mm256_mask_cmp_ps_mask(in, v, v, _CMP_UNORD_Q), settle(v));
  }
}

// The doubles whose rounding to float is normal and above FLT_MIN lie
// strictly between these two: the midpoint of FLT_MIN and the float after
// it rounds to FLT_MIN (to even), the midpoint of FLT_MAX and 2^128 to
// infinity: 0x1.000001p-126 and 0x1.ffffffp127, by their bits, and
// infinity's.
constexpr long long kAboveLeastBits = 0x3810000010000000;
constexpr long long kBelowInfinityBits = 0x47effffff0000000;
constexpr long long kInfinityBits = 0x7ff0000000000000;

// The loop until its first odd chunk: the doubles are only formed in
// registers, and tested before their floats are stored, so that an odd
// chunk finds its row still unchanged and goes to float_lanes, which keeps
// the doubles. Each product is exact (rowops.h), so one fused multiply-add
// rounds as the product and sum of the plain loop do. The magnitudes are
// compared as the integers of their bits, which order them as their values
// (a NaN above infinity), so that the tests and the extremes take the
// integer units rather than the floating-point adders that the conversions
// also need. Where no element can be a NaN (Finite), a full chunk's
// extremes come from VRANGEPD instead, which takes the magnitudes and the
// larger or the smaller of two in one instruction but passes over a NaN:
// 5 to 10 % of the loop.
template <bool Finite>
struct float_front {
  __m512d f, f1;
  __m512i top, low;

  ZU_INLINE_AVX512 __m512d value(const float* a, __m512d y, std::size_t k, __mmask8 in) const {
    const __m512d x = _mm512_cvtps_pd(_mm256_maskz_loadu_ps(in, a + k));
    return _mm512_fmadd_pd(x, f, _mm512_mul_pd(y, f1));
  }
  ZU_INLINE_AVX512 static __m512i magnitude(__m512d r) {
    return _mm512_and_si512(_mm512_castpd_si512(r), _mm512_set1_epi64(0x7fffffffffffffff));
  }
  // Whether the lanes `in` of lo and hi lie strictly between the two
  // bounds above.
  ZU_INLINE_AVX512 static __mmask8 normal(__m512i lo, __m512i hi, __mmask8 in) {
    const __mmask8 up = _mm512_mask_cmpgt_epu64_mask(in, lo, _mm512_set1_epi64(kAboveLeastBits));
    return _mm512_mask_cmplt_epu64_mask(up, hi, _mm512_set1_epi64(kBelowInfinityBits));
  }
  // The extremes of the magnitudes of r0 to r3 (r2 and r3 may repeat r0 and
  // r1), and whether they all lie strictly between the two bounds above;
  // taken in where they do.
  ZU_INLINE_AVX512 bool take(__m512d r0, __m512d r1, __m512d r2, __m512d r3) {
    __m512i hi, lo;
    if constexpr (Finite) {
      // VRANGEPD: the larger (0x0b) or smaller (0x0a) magnitude.
      hi = _mm512_castpd_si512(
          _mm512_range_pd(_mm512_range_pd(r0, r1, 0x0b), _mm512_range_pd(r2, r3, 0x0b), 0x0b));
      lo = _mm512_castpd_si512(
          _mm512_range_pd(_mm512_range_pd(r0, r1, 0x0a), _mm512_range_pd(r2, r3, 0x0a), 0x0a));
    } else {
      const __m512i m0 = magnitude(r0), m1 = magnitude(r1), m2 = magnitude(r2), m3 = magnitude(r3);
      hi = _mm512_max_epu64(_mm512_max_epu64(m0, m1), _mm512_max_epu64(m2, m3));
      lo = _mm512_min_epu64(_mm512_min_epu64(m0, m1), _mm512_min_epu64(m2, m3));
    }
    if (normal(lo, hi, 0xff) != 0xff) return false;
    top = _mm512_max_epu64(hi, top);
    low = _mm512_min_epu64(lo, low);
    return true;
  }
  // Sixteen elements from k: stored and true, or false with a untouched.
  ZU_INLINE_AVX512 bool sixteen(float* a, const double* b, std::size_t k) {
    const __m512d r0 = value(a, _mm512_loadu_pd(b + k), k, 0xff);
    const __m512d r1 = value(a, _mm512_loadu_pd(b + k + 8), k + 8, 0xff);
    if (!take(r0, r1, r0, r1)) return false;
    _mm256_storeu_ps(a + k, _mm512_cvtpd_ps(r0));
    _mm256_storeu_ps(a + k + 8, _mm512_cvtpd_ps(r1));
    return true;
  }
  // Thirty-two elements from k, as sixteen() does: one test and one branch
  // for four registers.
  ZU_INLINE_AVX512 bool thirty_two(float* a, const double* b, std::size_t k) {
    const __m512d r0 = value(a, _mm512_loadu_pd(b + k), k, 0xff);
    const __m512d r1 = value(a, _mm512_loadu_pd(b + k + 8), k + 8, 0xff);
    const __m512d r2 = value(a, _mm512_loadu_pd(b + k + 16), k + 16, 0xff);
    const __m512d r3 = value(a, _mm512_loadu_pd(b + k + 24), k + 24, 0xff);
    if (!take(r0, r1, r2, r3)) return false;
    _mm256_storeu_ps(a + k, _mm512_cvtpd_ps(r0));
    _mm256_storeu_ps(a + k + 8, _mm512_cvtpd_ps(r1));
    _mm256_storeu_ps(a + k + 16, _mm512_cvtpd_ps(r2));
    _mm256_storeu_ps(a + k + 24, _mm512_cvtpd_ps(r3));
    return true;
  }
  // The lanes `in` of the eight elements from k, as sixteen() does.
  ZU_INLINE_AVX512 bool eight(float* a, const double* b, std::size_t k, __mmask8 in) {
    const __m512d r = value(a, _mm512_maskz_loadu_pd(in, b + k), k, in);
    const __m512i m = magnitude(r);
    if (normal(m, m, in) != in) return false;
    top = _mm512_mask_max_epu64(top, in, m, top);
    low = _mm512_mask_min_epu64(low, in, m, low);
    _mm256_mask_storeu_ps(a + k, in, _mm512_cvtpd_ps(r));
    return true;
  }
};

// A double from its bits.
ZU_INLINE_AVX512 double of_bits(unsigned long long u) {
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

template <bool Finite>
ZU_INLINE_AVX512 float_combined float_row(float* a, const double* b, double* w, std::size_t from,
                                          std::size_t to, double fn, double fn1, double* lead) {
  float_front<Finite> s{_mm512_set1_pd(fn), _mm512_set1_pd(fn1), _mm512_setzero_si512(),
                        _mm512_set1_epi64(kInfinityBits)};
  std::size_t i = from;
  while (i + 32 <= to && s.thirty_two(a, b, i)) i += 32;
  if (i + 32 > to && i + 16 <= to && s.sixteen(a, b, i)) i += 16;
  if (i + 16 > to) {
    if (i + 8 <= to && s.eight(a, b, i, 0xff)) i += 8;
    if (i + 8 > to && i < to && s.eight(a, b, i, first(to - i))) i = to;
  }
  const double lead_mx = of_bits(_mm512_reduce_max_epu64(s.top));
  lead[0] = lead_mx;
  _mm512_storeu_si512(lead + 1, s.low);
  if (i == to) return {lead_mx, static_cast<std::uint32_t>(to), 0};
  const std::size_t w_from = i;
  float_lanes t{s.f, s.f1, _mm512_castsi512_pd(s.top), _mm256_setzero_si256()};
  for (; i + 8 <= to; i += 8) t.eight(a, b, w, i, 0xff);
  if (i < to) t.eight(a, b, w, i, first(to - i));
  const double mx = _mm512_reduce_max_pd(t.top);
  const __m128i o = _mm_or_si128(_mm256_castsi256_si128(t.odd), _mm256_extracti128_si256(t.odd, 1));
  const __m128i o2 = _mm_or_si128(o, _mm_unpackhi_epi64(o, o));
  const auto odd =
      static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_or_si128(o2, _mm_srli_epi64(o2, 32))));
  if (odd >> 31) settle_row(a, w_from, to);
  return {mx, static_cast<std::uint32_t>(w_from), odd >> 31};
}

ZU_AVX512 float_combined float_avx512(float* a, const double* b, double* w, std::size_t from,
                                      std::size_t to, double fn, double fn1, double* lead) {
  return float_row<false>(a, b, w, from, to, fn, fn1, lead);
}

template <bool Finite>
ZU_INLINE_AVX512 int run_rows(const float_run& r, const int* lows, int count, int* leads,
                              float_stop* stop) {
  for (int k = 0; k < count; ++k) {
    double fn, fn1, r0;
    float* a = run_start(r, lows[k], lows[k + 1 < count ? k + 1 : k], fn, fn1, r0);
    const float_combined c = float_row<Finite>(a, r.b, r.w, r.ln + 1, r.nc, fn, fn1, r.lead);
    if (!run_kept(r, lows[k], c, leads[k])) {
      *stop = {c, r0};
      return k;
    }
  }
  return count;
}

ZU_AVX512 int run_avx512(const float_run& r, const int* lows, int count, int* leads,
                         float_stop* stop) {
  return r.finite ? run_rows<true>(r, lows, count, leads, stop)
                  : run_rows<false>(r, lows, count, leads, stop);
}

// The double loop's state, as the float loop's; odd gathers the lanes that
// are not finite or hold a product of a nonzero element at or below DBL_MIN.
struct double_lanes {
  __m512d f, f1, top;
  __mmask8 odd;

  ZU_INLINE_AVX512 void eight(const double* a, const double* b, double* w, std::size_t k,
                              __mmask8 in) {
    const __m512d x = _mm512_maskz_loadu_pd(in, a + k);
    const __m512d y = _mm512_maskz_loadu_pd(in, b + k);
    const __m512d p = _mm512_mul_pd(x, f), q = _mm512_mul_pd(y, f1);
    const __m512d r = _mm512_add_pd(p, q);
    _mm512_mask_storeu_pd(w + k, in, r);
    const __m512d m = _mm512_abs_pd(r);
    const __m512d least = _mm512_set1_pd(DBL_MIN), zero = _mm512_setzero_pd();
    const __mmask8 fin = finite(m);
    const __mmask8 tp = _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(x, zero, _CMP_NEQ_UQ),
                                                _mm512_abs_pd(p), least, _CMP_LE_OQ);
    const __mmask8 tq = _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(y, zero, _CMP_NEQ_UQ),
                                                _mm512_abs_pd(q), least, _CMP_LE_OQ);
    odd = static_cast<__mmask8>(odd | (in & (static_cast<__mmask8>(~fin) | tp | tq)));
    top = _mm512_mask_max_pd(top, fin, m, top);
  }
};

// The lanes `in` of the double loop's eight elements from k: their new
// values, and the lanes among them that are odd as double_lanes tells it.
ZU_INLINE_AVX512 __m512d double_value(const double* a, const double* b, std::size_t k, __m512d f,
                                      __m512d f1, __mmask8 in, __mmask8& odd) {
  const __m512d x = _mm512_maskz_loadu_pd(in, a + k);
  const __m512d y = _mm512_maskz_loadu_pd(in, b + k);
  const __m512d p = _mm512_mul_pd(x, f), q = _mm512_mul_pd(y, f1);
  const __m512d r = _mm512_add_pd(p, q);
  const __m512d least = _mm512_set1_pd(DBL_MIN), zero = _mm512_setzero_pd();
  const __mmask8 tp = _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(x, zero, _CMP_NEQ_UQ),
                                              _mm512_abs_pd(p), least, _CMP_LE_OQ);
  const __mmask8 tq = _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(y, zero, _CMP_NEQ_UQ),
                                              _mm512_abs_pd(q), least, _CMP_LE_OQ);
  odd = static_cast<__mmask8>(in & (static_cast<__mmask8>(~finite(_mm512_abs_pd(r))) | tp | tq));
  return r;
}

// Until its first odd chunk the loop stores each chunk in place, the
// doubles being the row itself; from there on it keeps them in w, with a
// as it was, for the caller to check against the unbounded exponent.
ZU_AVX512 double_combined double_avx512(double* a, const double* b, double* w, std::size_t from,
                                        std::size_t to, double fn, double fn1) {
  const __m512d f = _mm512_set1_pd(fn), f1 = _mm512_set1_pd(fn1);
  __m512d top = _mm512_setzero_pd();
  std::size_t i = from;
  for (; i < to; i += 8) {
    const __mmask8 in = to - i >= 8 ? static_cast<__mmask8>(0xff) : first(to - i);
    __mmask8 odd = 0;
    const __m512d r = double_value(a, b, i, f, f1, in, odd);
    if (odd != 0) break;
    top = _mm512_mask_max_pd(top, in, _mm512_abs_pd(r), top);
    _mm512_mask_storeu_pd(a + i, in, r);
  }
  if (i >= to) return {_mm512_reduce_max_pd(top), static_cast<std::uint32_t>(to), 0};
  const std::size_t w_from = i;
  double_lanes s{f, f1, top, 0};
  for (; i + 8 <= to; i += 8) s.eight(a, b, w, i, 0xff);
  if (i < to) s.eight(a, b, w, i, first(to - i));
  return {_mm512_reduce_max_pd(s.top), static_cast<std::uint32_t>(w_from), s.odd != 0 ? 1u : 0u};
}

ZU_AVX512 void extent_avx512(const double* w, std::size_t from, std::size_t to, double& mx,
                             double& mn) {
  __m512d top = _mm512_setzero_pd(), low = _mm512_set1_pd(HUGE_VAL);
  const __m512d zero = _mm512_setzero_pd();
  for (std::size_t i = from; i < to; i += 8) {
    const __mmask8 in = to - i >= 8 ? static_cast<__mmask8>(0xff) : first(to - i);
    const __m512d m = _mm512_abs_pd(_mm512_maskz_loadu_pd(in, w + i));
    top = _mm512_mask_max_pd(top, finite(m), m, top);
    low = _mm512_mask_min_pd(low, _mm512_mask_cmp_pd_mask(in, m, zero, _CMP_GT_OQ), m, low);
  }
  mx = _mm512_reduce_max_pd(top);
  mn = _mm512_reduce_min_pd(low);
}

ZU_AVX512 void scale_avx512(float* a, const double* w, std::size_t from, std::size_t to, double f) {
  const __m512d s = _mm512_set1_pd(f);
  for (std::size_t i = from; i < to; i += 8) {
    const __mmask8 in = to - i >= 8 ? static_cast<__mmask8>(0xff) : first(to - i);
    const __m512d r = _mm512_mul_pd(_mm512_maskz_loadu_pd(in, w + i), s);
    _mm256_mask_storeu_ps(a + i, in, settle(_mm512_cvtpd_ps(r)));
  }
}

ZU_AVX512 void dscale_avx512(double* a, const double* w, std::size_t from, std::size_t to,
                             double f) {
  const __m512d s = _mm512_set1_pd(f);
  for (std::size_t i = from; i < to; i += 8) {
    const __mmask8 in = to - i >= 8 ? static_cast<__mmask8>(0xff) : first(to - i);
    const __m512d r = _mm512_mul_pd(_mm512_maskz_loadu_pd(in, w + i), s);
    _mm512_mask_storeu_pd(a + i, in, settle(r));
  }
}

}  // namespace

extern const row_kernels kRowsAvx512 = {float_avx512,  extent_avx512, scale_avx512,
                                        dscale_avx512, double_avx512, run_avx512};

}  // namespace zu::detail

#endif
