// Internal: the AVX2 lanes of the product's kernels, for the AVX2 and the
// AVX-512 files (which pack A with them). Its functions are compiled for
// AVX2 and FMA by their own attribute and always inlined, so that the
// micro-kernels' accumulators stay in registers at -O2 as at -O3.

#ifndef ZUMATRIX_LANES_AVX2_H
#define ZUMATRIX_LANES_AVX2_H

#include "blocked.h"
#include "dispatch.h"

#ifdef ZU_X86_KERNELS

#include <immintrin.h>

#include <cstddef>
#include <limits>

#define ZU_AVX2 __attribute__((target("avx2,fma")))
#define ZU_LANE_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline static

namespace zu::detail::avx2 {

// One register of lanes, and the product's term as the processor's own
// fused multiply-add (for int a wrapping multiply and add), which rounds
// exactly as the portable kernel's term does; less() is the negated term,
// c - a b rounded once. The masked load and store touch only the lanes of
// lanes_below(count), the first `count`. settle() replaces every NaN lane
// by the canonical quiet NaN. pack6() puts w terms of six rows of A (row
// stride lda) at d, term k's six at d + k * stride.
struct lanes_float {
  using E = float;
  using V = __m256;
  static constexpr std::size_t w = 8;
  ZU_LANE_AVX2 V zero() { return _mm256_setzero_ps(); }
  ZU_LANE_AVX2 V load(const E* p) { return _mm256_loadu_ps(p); }
  ZU_LANE_AVX2 void store(E* p, V v) { _mm256_storeu_ps(p, v); }
  ZU_LANE_AVX2 V splat(const E* p) { return _mm256_broadcast_ss(p); }
  ZU_LANE_AVX2 V term(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
  ZU_LANE_AVX2 V less(V a, V b, V c) { return _mm256_fnmadd_ps(a, b, c); }
  ZU_LANE_AVX2 V load(const E* p, __m256i in) { return _mm256_maskload_ps(p, in); }
  ZU_LANE_AVX2 void store(E* p, __m256i in, V v) { _mm256_maskstore_ps(p, in, v); }
  ZU_LANE_AVX2 __m256i lanes_below(std::size_t count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  }
  ZU_LANE_AVX2 void pack6(const E* a, std::size_t lda, E* d, std::size_t stride) {
    const __m256 r0 = _mm256_loadu_ps(a), r1 = _mm256_loadu_ps(a + lda);
    const __m256 r2 = _mm256_loadu_ps(a + 2 * lda), r3 = _mm256_loadu_ps(a + 3 * lda);
    const __m256 r4 = _mm256_loadu_ps(a + 4 * lda), r5 = _mm256_loadu_ps(a + 5 * lda);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
    // Rows 0 to 3 of terms k and k + 4 in the two halves of u[k].
    const __m256 u[4] = {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xee),
                         _mm256_shuffle_ps(t1, t3, 0x44), _mm256_shuffle_ps(t1, t3, 0xee)};
    // Rows 4 and 5: terms 0, 1, 4, 5 in t4 and 2, 3, 6, 7 in t5.
    const __m128 v[4] = {_mm256_castps256_ps128(t4), _mm256_castps256_ps128(t5),
                         _mm256_extractf128_ps(t4, 1), _mm256_extractf128_ps(t5, 1)};
    for (std::size_t k = 0; k < 4; ++k) {
      _mm_storeu_ps(d + stride * k, _mm256_castps256_ps128(u[k]));
      _mm_storeu_ps(d + stride * (k + 4), _mm256_extractf128_ps(u[k], 1));
    }
    for (std::size_t h = 0; h < 2; ++h) {
      E* q = d + 4 * h * stride + 4;
      _mm_storel_pi(reinterpret_cast<__m64*>(q), v[2 * h]);
      _mm_storeh_pi(reinterpret_cast<__m64*>(q + stride), v[2 * h]);
      _mm_storel_pi(reinterpret_cast<__m64*>(q + 2 * stride), v[2 * h + 1]);
      _mm_storeh_pi(reinterpret_cast<__m64*>(q + 3 * stride), v[2 * h + 1]);
    }
  }
  ZU_LANE_AVX2 V settle(V v) {
    return _mm256_blendv_ps(v, _mm256_set1_ps(std::numeric_limits<E>::quiet_NaN()),
                            _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
  }
};

struct lanes_double {
  using E = double;
  using V = __m256d;
  static constexpr std::size_t w = 4;
  ZU_LANE_AVX2 V zero() { return _mm256_setzero_pd(); }
  ZU_LANE_AVX2 V load(const E* p) { return _mm256_loadu_pd(p); }
  ZU_LANE_AVX2 void store(E* p, V v) { _mm256_storeu_pd(p, v); }
  ZU_LANE_AVX2 V splat(const E* p) { return _mm256_broadcast_sd(p); }
  ZU_LANE_AVX2 V term(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
  ZU_LANE_AVX2 V less(V a, V b, V c) { return _mm256_fnmadd_pd(a, b, c); }
  ZU_LANE_AVX2 V load(const E* p, __m256i in) { return _mm256_maskload_pd(p, in); }
  ZU_LANE_AVX2 void store(E* p, __m256i in, V v) { _mm256_maskstore_pd(p, in, v); }
  ZU_LANE_AVX2 __m256i lanes_below(std::size_t count) {
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(count)),
                              _mm256_setr_epi64x(0, 1, 2, 3));
  }
  ZU_LANE_AVX2 void pack6(const E* a, std::size_t lda, E* d, std::size_t stride) {
    const __m256d r0 = _mm256_loadu_pd(a), r1 = _mm256_loadu_pd(a + lda);
    const __m256d r2 = _mm256_loadu_pd(a + 2 * lda), r3 = _mm256_loadu_pd(a + 3 * lda);
    const __m256d r4 = _mm256_loadu_pd(a + 4 * lda), r5 = _mm256_loadu_pd(a + 5 * lda);
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    const __m256d t4 = _mm256_unpacklo_pd(r4, r5), t5 = _mm256_unpackhi_pd(r4, r5);
    _mm256_storeu_pd(d, _mm256_permute2f128_pd(t0, t2, 0x20));
    _mm_storeu_pd(d + 4, _mm256_castpd256_pd128(t4));
    _mm256_storeu_pd(d + stride, _mm256_permute2f128_pd(t1, t3, 0x20));
    _mm_storeu_pd(d + stride + 4, _mm256_castpd256_pd128(t5));
    _mm256_storeu_pd(d + 2 * stride, _mm256_permute2f128_pd(t0, t2, 0x31));
    _mm_storeu_pd(d + 2 * stride + 4, _mm256_extractf128_pd(t4, 1));
    _mm256_storeu_pd(d + 3 * stride, _mm256_permute2f128_pd(t1, t3, 0x31));
    _mm_storeu_pd(d + 3 * stride + 4, _mm256_extractf128_pd(t5, 1));
  }
  ZU_LANE_AVX2 V settle(V v) {
    return _mm256_blendv_pd(v, _mm256_set1_pd(std::numeric_limits<E>::quiet_NaN()),
                            _mm256_cmp_pd(v, v, _CMP_UNORD_Q));
  }
};

struct lanes_int {
  using E = int;
  using V = __m256i;
  static constexpr std::size_t w = 8;
  ZU_LANE_AVX2 V zero() { return _mm256_setzero_si256(); }
  ZU_LANE_AVX2 V load(const E* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
  ZU_LANE_AVX2 void store(E* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
  ZU_LANE_AVX2 V splat(const E* p) { return _mm256_set1_epi32(*p); }
  ZU_LANE_AVX2 V term(V a, V b, V c) { return _mm256_add_epi32(_mm256_mullo_epi32(a, b), c); }
  ZU_LANE_AVX2 V less(V a, V b, V c) { return _mm256_sub_epi32(c, _mm256_mullo_epi32(a, b)); }
  ZU_LANE_AVX2 V load(const E* p, __m256i in) { return _mm256_maskload_epi32(p, in); }
  ZU_LANE_AVX2 void store(E* p, __m256i in, V v) { _mm256_maskstore_epi32(p, in, v); }
  ZU_LANE_AVX2 __m256i lanes_below(std::size_t count) { return lanes_float::lanes_below(count); }
  ZU_LANE_AVX2 void pack6(const E* a, std::size_t lda, E* d, std::size_t stride) {
    lanes_float::pack6(reinterpret_cast<const float*>(a), lda, reinterpret_cast<float*>(d), stride);
  }
  ZU_LANE_AVX2 V settle(V v) { return v; }
};

template <class E>
using lanes_of = lanes_by_type<E, lanes_float, lanes_double, lanes_int>;

// `height` rows of A (row stride lda) in panels of mr rows, each k after
// k, the last one zero below `height`; for full panels w terms of six rows
// at a time through pack6(), mr / 6 times.
template <class L, std::size_t mr>
ZU_AVX2 void pack_rows(const typename L::E* a, std::size_t lda, std::size_t height,
                       std::size_t depth, typename L::E* dst) {
  using E = typename L::E;
  static_assert(mr % 6 == 0, "panels of six rows");
  for (std::size_t i = 0; i < height; i += mr, dst += mr * depth) {
    const E* src = a + i * lda;
    const std::size_t rows = height - i < mr ? height - i : mr;
    std::size_t k = 0;
    if (rows == mr)
      for (; k + L::w <= depth; k += L::w)
        for (std::size_t s = 0; s < mr; s += 6)
          L::pack6(src + s * lda + k, lda, dst + k * mr + s, mr);
    for (; k < depth; ++k)
      for (std::size_t r = 0; r < mr; ++r) dst[k * mr + r] = r < rows ? src[r * lda + k] : E(0);
  }
}

}  // namespace zu::detail::avx2

#endif  // ZU_X86_KERNELS

#endif  // ZUMATRIX_LANES_AVX2_H
