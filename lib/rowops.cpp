#include "rowops.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "detail.h"
#include "floatrun.h"
#include "vectors.h"

namespace zu::detail {

namespace {

using rowbits::kDoubleNanBits;
using rowbits::kFloatMinBits;
using rowbits::kFloatNanBits;
using rowbits::kLowBits;
using rowbits::kMagnitude;

inline std::uint32_t bits(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// The loops, inlined into one function per instruction set below.
ZU_INLINE std::uint32_t float_loop(float* a, const double* b, double* w, std::size_t i,
                                   std::size_t to, double fn, double fn1, double& mx) {
  std::uint32_t all = 0;
  double t = 0;
#ifdef ZU_VECTORS
  v4u odd = {0, 0, 0, 0};
  v4d top = {0, 0, 0, 0};
  const v4l dmag = {~0ULL >> 1, ~0ULL >> 1, ~0ULL >> 1, ~0ULL >> 1};
  const v4u mag = {kMagnitude, kMagnitude, kMagnitude, kMagnitude};
  const v4u lo = {kLowBits, kLowBits, kLowBits, kLowBits};
  const v4u hi = {kFloatMinBits, kFloatMinBits, kFloatMinBits, kFloatMinBits};
  const v4u nan = {kFloatNanBits, kFloatNanBits, kFloatNanBits, kFloatNanBits};
  for (; i + 4 <= to; i += 4) {
    ZU_LOAD(v4f, x, a + i);
    ZU_LOAD(v4d, y, b + i);
    const v4d r = __builtin_convertvector(x, v4d) * fn + y * fn1;
    std::memcpy(w + i, &r, sizeof r);
    // The largest finite magnitude, in lanes.
    const v4d m = reinterpret_cast<v4d>(reinterpret_cast<v4l>(r) & dmag);
    const v4l up = reinterpret_cast<v4l>(m > top) & reinterpret_cast<v4l>(m <= DBL_MAX);
    top =
        reinterpret_cast<v4d>((reinterpret_cast<v4l>(m) & up) | (reinterpret_cast<v4l>(top) & ~up));
    const v4f v = __builtin_convertvector(r, v4f);
    ZU_LOAD(v4u, u, &v);
    const v4u um = u & mag;
    odd |= (um - lo) | (um + hi);
    const v4u ordered = reinterpret_cast<v4u>(v == v);
    const v4u out = (u & ordered) | (nan & ~ordered);
    std::memcpy(a + i, &out, sizeof out);
  }
  all = odd[0] | odd[1] | odd[2] | odd[3];
  for (int k = 0; k < 4; ++k) t = top[k] > t ? top[k] : t;
#endif
  for (; i < to; ++i) {
    const double r = static_cast<double>(a[i]) * fn + b[i] * fn1;
    w[i] = r;
    const double m = std::fabs(r);
    t = m > t && m <= DBL_MAX ? m : t;
    const auto v = static_cast<float>(r);
    const std::uint32_t um = bits(v) & kMagnitude;
    all |= (um - kLowBits) | (um + kFloatMinBits);
    a[i] = clean(v);
  }
  mx = t;
  return all;
}

ZU_INLINE void extent_loop(const double* w, std::size_t i, std::size_t to, double& mx, double& mn) {
  double t = 0, l = HUGE_VAL;
#ifdef ZU_VECTORS
  v4d top = {0, 0, 0, 0};
  v4d low = {HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL};
  const v4d zero = {0, 0, 0, 0};
  const v4l dmag = {~0ULL >> 1, ~0ULL >> 1, ~0ULL >> 1, ~0ULL >> 1};
  for (; i + 4 <= to; i += 4) {
    ZU_LOAD(v4d, r, w + i);
    const v4d m = reinterpret_cast<v4d>(reinterpret_cast<v4l>(r) & dmag);
    const v4l finite = reinterpret_cast<v4l>(m <= DBL_MAX);
    const v4l up = reinterpret_cast<v4l>(m > top) & finite;
    top =
        reinterpret_cast<v4d>((reinterpret_cast<v4l>(m) & up) | (reinterpret_cast<v4l>(top) & ~up));
    const v4l down = reinterpret_cast<v4l>(m < low) & reinterpret_cast<v4l>(m > zero);
    low = reinterpret_cast<v4d>((reinterpret_cast<v4l>(m) & down) |
                                (reinterpret_cast<v4l>(low) & ~down));
  }
  for (int k = 0; k < 4; ++k) {
    t = top[k] > t ? top[k] : t;
    l = low[k] < l ? low[k] : l;
  }
#endif
  for (; i < to; ++i) {
    const double m = std::fabs(w[i]);
    t = m > t && m <= DBL_MAX ? m : t;
    l = m < l && m > 0 ? m : l;
  }
  mx = t;
  mn = l;
}

ZU_INLINE void scale_loop(float* a, const double* w, std::size_t i, std::size_t to, double f) {
#ifdef ZU_VECTORS
  const v4u nan = {kFloatNanBits, kFloatNanBits, kFloatNanBits, kFloatNanBits};
  for (; i + 4 <= to; i += 4) {
    ZU_LOAD(v4d, r, w + i);
    const v4f v = __builtin_convertvector(r * f, v4f);
    ZU_LOAD(v4u, u, &v);
    const v4u ordered = reinterpret_cast<v4u>(v == v);
    const v4u out = (u & ordered) | (nan & ~ordered);
    std::memcpy(a + i, &out, sizeof out);
  }
#endif
  for (; i < to; ++i) a[i] = clean(static_cast<float>(w[i] * f));
}

ZU_INLINE void dscale_loop(double* a, const double* w, std::size_t i, std::size_t to, double f) {
#ifdef ZU_VECTORS
  const v4l nan = {kDoubleNanBits, kDoubleNanBits, kDoubleNanBits, kDoubleNanBits};
  for (; i + 4 <= to; i += 4) {
    ZU_LOAD(v4d, r, w + i);
    const v4d v = r * f;
    const v4l ordered = reinterpret_cast<v4l>(v == v);
    const v4l out = (reinterpret_cast<v4l>(v) & ordered) | (nan & ~ordered);
    std::memcpy(a + i, &out, sizeof out);
  }
#endif
  for (; i < to; ++i) a[i] = clean(w[i] * f);
}

ZU_INLINE bool double_loop(const double* a, const double* b, double* w, std::size_t i,
                           std::size_t to, double fn, double fn1, double& mx) {
  bool bad = false;
  double t = 0;
#ifdef ZU_VECTORS
  v4d top = {0, 0, 0, 0};
  v4l odd = {0, 0, 0, 0};
  const v4d zero = {0, 0, 0, 0};
  const v4l mag = {~0ULL >> 1, ~0ULL >> 1, ~0ULL >> 1, ~0ULL >> 1};
  // Four elements from k on; the last four of a row are taken again over
  // the chunk before them (w takes the same values twice, the flags and the
  // maximum do not change), so that no scalar remainder is left.
  auto four = [&](std::size_t k) {
    ZU_LOAD(v4d, x, a + k);
    ZU_LOAD(v4d, y, b + k);
    const v4d p = x * fn, q = y * fn1;
    const v4d r = p + q;
    std::memcpy(w + k, &r, sizeof r);
    const v4d m = reinterpret_cast<v4d>(reinterpret_cast<v4l>(r) & mag);
    const v4d ap = reinterpret_cast<v4d>(reinterpret_cast<v4l>(p) & mag);
    const v4d aq = reinterpret_cast<v4d>(reinterpret_cast<v4l>(q) & mag);
    const v4l finite = reinterpret_cast<v4l>(m <= DBL_MAX);
    odd |= ~finite | (reinterpret_cast<v4l>(x != zero) & reinterpret_cast<v4l>(ap <= DBL_MIN)) |
           (reinterpret_cast<v4l>(y != zero) & reinterpret_cast<v4l>(aq <= DBL_MIN));
    const v4l bigger = reinterpret_cast<v4l>(m > top) & finite;
    top = reinterpret_cast<v4d>((reinterpret_cast<v4l>(m) & bigger) |
                                (reinterpret_cast<v4l>(top) & ~bigger));
  };
  if (to - i >= 4) {
    for (; i + 4 < to; i += 4) four(i);
    four(to - 4);
    i = to;
  }
  bad = (odd[0] | odd[1] | odd[2] | odd[3]) != 0;
  for (int k = 0; k < 4; ++k) t = top[k] > t ? top[k] : t;
#endif
  for (; i < to; ++i) {
    const double p = a[i] * fn, q = b[i] * fn1;
    const double r = p + q;
    w[i] = r;
    const double m = std::fabs(r);
    bad = bad || !(m <= DBL_MAX) || (a[i] != 0 && std::fabs(p) <= DBL_MIN) ||
          (b[i] != 0 && std::fabs(q) <= DBL_MIN);
    t = m > t && m <= DBL_MAX ? m : t;
  }
  mx = t;
  return !bad;
}

// The loop's flags and maximum as a combination that keeps every double.
float_combined kept_all(std::uint32_t flags, std::size_t from, double mx, double* lead) {
  lead[0] = 0;
  for (int k = 1; k <= kLeadLanes; ++k) lead[k] = HUGE_VAL;
  return {mx, static_cast<std::uint32_t>(from), flags >> 31};
}

float_combined float_plain(float* a, const double* b, double* w, std::size_t from, std::size_t to,
                           double fn, double fn1, double* lead) {
  double mx = 0;
  const std::uint32_t flags = float_loop(a, b, w, from, to, fn, fn1, mx);
  return kept_all(flags, from, mx, lead);
}

void extent_plain(const double* w, std::size_t from, std::size_t to, double& mx, double& mn) {
  extent_loop(w, from, to, mx, mn);
}
void scale_plain(float* a, const double* w, std::size_t from, std::size_t to, double f) {
  scale_loop(a, w, from, to, f);
}
void dscale_plain(double* a, const double* w, std::size_t from, std::size_t to, double f) {
  dscale_loop(a, w, from, to, f);
}
// The double loop as a combination that keeps every element in w.
double_combined double_plain(double* a, const double* b, double* w, std::size_t from,
                             std::size_t to, double fn, double fn1) {
  double mx = 0;
  const bool ok = double_loop(a, b, w, from, to, fn, fn1, mx);
  return {mx, static_cast<std::uint32_t>(from), ok ? 0u : 1u};
}

#ifdef ZU_X86_KERNELS
// The float loop eight lanes at a time in AVX2 registers, the rest as above.
// The float loop's state in AVX2 registers: the factors, the flags and the
// largest magnitude so far.
struct float_lanes {
  __m256d f, f1, top;
  __m256i odd;

  // Eight elements from a + k and b + k: the doubles r0, r1, and the floats
  // as they are to be stored, their flags and maximum taken in.
  ZU_AVX2 ZU_INLINE __m256 eight(const float* a, const double* b, std::size_t k, __m256d& r0,
                                 __m256d& r1) {
    const __m256d dmag = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    const __m256i mag = _mm256_set1_epi32(static_cast<int>(kMagnitude));
    const __m256i lo = _mm256_set1_epi32(static_cast<int>(kLowBits));
    const __m256i hi = _mm256_set1_epi32(static_cast<int>(kFloatMinBits));
    const __m256 nan = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(kFloatNanBits)));
    const __m128 a0 = _mm_loadu_ps(a + k), a1 = _mm_loadu_ps(a + k + 4);
    const __m256d b0 = _mm256_loadu_pd(b + k), b1 = _mm256_loadu_pd(b + k + 4);
    r0 = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(a0), f), _mm256_mul_pd(b0, f1));
    r1 = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(a1), f), _mm256_mul_pd(b1, f1));
    // A NaN lane leaves top as it is; odd flags that lane anyway.
    top = _mm256_max_pd(_mm256_and_pd(r0, dmag), top);
    top = _mm256_max_pd(_mm256_and_pd(r1, dmag), top);
    const __m256 v = _mm256_set_m128(_mm256_cvtpd_ps(r1), _mm256_cvtpd_ps(r0));
    const __m256i um = _mm256_and_si256(_mm256_castps_si256(v), mag);
    odd = _mm256_or_si256(odd, _mm256_or_si256(_mm256_sub_epi32(um, lo), _mm256_add_epi32(um, hi)));
    return _mm256_blendv_ps(nan, v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
  }
};

// The float loop eight lanes at a time in AVX2 registers; rows shorter
// than eight as above.
ZU_AVX2 float_combined float_avx2(float* a, const double* b, double* w, std::size_t from,
                                  std::size_t to, double fn, double fn1, double* lead) {
  double mx = 0;
  if (to - from < 8) {
    const std::uint32_t flags = float_loop(a, b, w, from, to, fn, fn1, mx);
    return kept_all(flags, from, mx, lead);
  }
  float_lanes s{_mm256_set1_pd(fn), _mm256_set1_pd(fn1), _mm256_setzero_pd(),
                _mm256_setzero_si256()};
  // A row's last eight elements are formed first and stored last, over the
  // loop's last chunk where they overlap it with the same values: so a
  // row's length costs no loop of its own, whose exit would be mispredicted
  // at nearly every combination (the rows shorten by one at every level).
  const std::size_t end = to - 8;
  __m256d e0, e1;
  const __m256 last = s.eight(a, b, end, e0, e1);
  for (std::size_t i = from; i < end; i += 8) {
    __m256d r0, r1;
    const __m256 v = s.eight(a, b, i, r0, r1);
    _mm256_storeu_pd(w + i, r0);
    _mm256_storeu_pd(w + i + 4, r1);
    _mm256_storeu_ps(a + i, v);
  }
  _mm256_storeu_pd(w + end, e0);
  _mm256_storeu_pd(w + end + 4, e1);
  _mm256_storeu_ps(a + end, last);
  const __m256i odd = s.odd;
  const __m128i o = _mm_or_si128(_mm256_castsi256_si128(odd), _mm256_extracti128_si256(odd, 1));
  const __m128i o2 = _mm_or_si128(o, _mm_unpackhi_epi64(o, o));
  const __m128i o4 = _mm_or_si128(o2, _mm_srli_epi64(o2, 32));
  const __m128d t = _mm_max_pd(_mm256_castpd256_pd128(s.top), _mm256_extractf128_pd(s.top, 1));
  mx = _mm_cvtsd_f64(_mm_max_sd(t, _mm_unpackhi_pd(t, t)));
  return kept_all(static_cast<std::uint32_t>(_mm_cvtsi128_si32(o4)), from, mx, lead);
}
ZU_AVX2 void extent_avx2(const double* w, std::size_t from, std::size_t to, double& mx,
                         double& mn) {
  extent_loop(w, from, to, mx, mn);
}
ZU_AVX2 void scale_avx2(float* a, const double* w, std::size_t from, std::size_t to, double f) {
  scale_loop(a, w, from, to, f);
}
ZU_AVX2 void dscale_avx2(double* a, const double* w, std::size_t from, std::size_t to, double f) {
  dscale_loop(a, w, from, to, f);
}
ZU_AVX2 double_combined double_avx2(double* a, const double* b, double* w, std::size_t from,
                                    std::size_t to, double fn, double fn1) {
  double mx = 0;
  const bool ok = double_loop(a, b, w, from, to, fn, fn1, mx);
  return {mx, static_cast<std::uint32_t>(from), ok ? 0u : 1u};
}

#endif

// The float reduction's common combination over a run of rows, one row
// loop call a row.
template <float_combined (*combine)(float*, const double*, double*, std::size_t, std::size_t,
                                    double, double, double*)>
int run_by_row(const float_run& r, const int* lows, int count, int* leads, float_stop* stop) {
  for (int k = 0; k < count; ++k) {
    double fn, fn1, r0;
    float* a = run_start(r, lows[k], lows[k + 1 < count ? k + 1 : k], fn, fn1, r0);
    const float_combined c = combine(a, r.b, r.w, r.ln + 1, r.nc, fn, fn1, r.lead);
    if (!run_kept(r, lows[k], c, leads[k])) {
      *stop = {c, r0};
      return k;
    }
  }
  return count;
}

constexpr row_kernels kPlain{float_plain,  extent_plain, scale_plain,
                             dscale_plain, double_plain, run_by_row<float_plain>};
#ifdef ZU_X86_KERNELS
constexpr row_kernels kAvx2{float_avx2,  extent_avx2, scale_avx2,
                            dscale_avx2, double_avx2, run_by_row<float_avx2>};
// Addresses, so that the table is initialised before any code runs.
const row_kernels* const kRows[kIsaCount] = {&kPlain, &kAvx2, &kRowsAvx512};
#else
const row_kernels* const kRows[kIsaCount] = {&kPlain, &kPlain, &kPlain};
#endif

// Chosen once, so that a row's loop pays no more than an indirect call.
const row_kernels& rows() {
  static const row_kernels& k = *pick(kRows);
  return k;
}

}  // namespace

const row_kernels& row_kernels_for(isa i) { return *kRows[static_cast<int>(i)]; }

const row_kernels& chosen_row_kernels() { return rows(); }

void extent(const double* w, std::size_t from, std::size_t to, double& mx, double& mn) {
  rows().extent(w, from, to, mx, mn);
}

void store_scaled(float* a, const double* w, std::size_t from, std::size_t to, double f) {
  rows().scale_float(a, w, from, to, f);
}

void store_scaled(double* a, const double* w, std::size_t from, std::size_t to, double f) {
  rows().scale_double(a, w, from, to, f);
}

}  // namespace zu::detail
