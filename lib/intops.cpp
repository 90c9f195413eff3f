#include "intops.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "detail.h"
#include "vectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifdef ZU_X86_KERNELS
#define ZU_INT_AVX2 __attribute__((target("avx2")))
#define ZU_INT_AVX512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl")))
#endif

namespace zu::detail {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
#ifdef ZU_VECTORS
using v8u = std::uint32_t __attribute__((vector_size(32)));
#else
struct v4u {};
struct v8u {};
#endif

// Where the vectors of `lanes` elements that cover columns from to m of a
// padded row begin: at or before `from`, so that the last one ends at m.
// There is no partial vector, whose loads and stores would be masked (and
// a masked store cannot forward to the next column's read of its row) or
// a scalar loop whose exit would be mispredicted at nearly every row, the
// rows shortening by one at every column.
inline std::ptrdiff_t first_lane(std::size_t from, std::size_t m, std::size_t lanes) {
  return static_cast<std::ptrdiff_t>(m) -
         static_cast<std::ptrdiff_t>((m - from + lanes - 1) / lanes * lanes);
}

// The portable loops. SSE2 is part of every x86-64 target, and its
// pmuludq forms two of the elimination's 32 x 32 -> 64-bit products at a
// time, which a plain loop is vectorised into only at -O3 and then with
// full 64-bit multiplications.
void eliminate_mod_plain(u64* const* rows, std::size_t count, std::size_t c, std::size_t m,
                         const u64* pivot, u32 p) {
  for (std::size_t r = 0; r < count; ++r) {
    u64* a = rows[r];
    if (a[c] == 0) continue;
    const u64 g = p - a[c];
#if defined(__SSE2__)
    const __m128i gv = _mm_set1_epi64x(static_cast<long long>(g));
    for (std::ptrdiff_t j = first_lane(c + 1, m, 4); j < static_cast<std::ptrdiff_t>(m); j += 4) {
      auto* x = reinterpret_cast<__m128i*>(a + j);
      const auto* y = reinterpret_cast<const __m128i*>(pivot + j);
      _mm_storeu_si128(x, _mm_add_epi64(_mm_loadu_si128(x), _mm_mul_epu32(gv, _mm_loadu_si128(y))));
      _mm_storeu_si128(
          x + 1, _mm_add_epi64(_mm_loadu_si128(x + 1), _mm_mul_epu32(gv, _mm_loadu_si128(y + 1))));
    }
#else
    for (std::size_t j = c + 1; j < m; ++j) a[j] += g * pivot[j];
#endif
  }
}

ZU_INLINE void reduce_loop(u64* const* rows, std::size_t count, std::size_t from, std::size_t m,
                           const modulus& mod) {
  for (std::size_t r = 0; r < count; ++r)
    for (std::size_t j = from; j < m; ++j) rows[r][j] = mod(rows[r][j]);
}

ZU_INLINE void scale_loop(const u64* b, u64* pivot, std::size_t from, std::size_t m, u32 f,
                          const modulus& mod) {
  for (std::size_t j = from; j < m; ++j) pivot[j] = mod(mod(b[j]) * f);
}

// The number of trailing zero bits of x, which is not 0.
inline int ctz(u32 x) {
  int n = 0;
  for (; (x & 1u) == 0; x >>= 1) ++n;
  return n;
}

// The elimination modulo 2^32 in vectors of type V. A pivot with the
// fewest factors of two divides (modulo 2^32) every element below it, so
// only row subtractions and exchanges are needed. The whole elimination is
// one function per instruction set: at the small sizes it is fast at, a
// call per column would cost as much as the column's arithmetic.
template <class V>
ZU_INLINE u32 det_loop(u32** rows, std::size_t n) {
  u32 det = 1;
  for (std::size_t c = 0; c < n; ++c) {
    // The fewest factors of two is the smallest lowest set bit; the first
    // row that has it is the pivot.
    std::size_t p = n;
    u32 low = 0;
    for (std::size_t i = c; i < n; ++i) {
      const u32 x = rows[i][c], bit = x & (0u - x);
      if (x != 0 && (p == n || bit < low)) {
        low = bit;
        p = i;
      }
    }
    if (p == n) return 0;
    if (p != c) {
      u32* t = rows[p];
      rows[p] = rows[c];
      rows[c] = t;
      det = 0u - det;
    }
    const u32* b = rows[c];
    const int shift = ctz(low);
    const u32 inv = odd_inverse(b[c] >> shift);
#ifdef ZU_VECTORS
    constexpr std::size_t lanes = sizeof(V) / sizeof(u32);
    const std::ptrdiff_t first = first_lane(c + 1, n, lanes), end = static_cast<std::ptrdiff_t>(n);
#endif
    for (std::size_t i = c + 1; i < n; ++i) {
      u32* x = rows[i];
      if (x[c] == 0) continue;
      const u32 f = (x[c] >> shift) * inv;
#ifdef ZU_VECTORS
      for (std::ptrdiff_t j = first; j < end; j += static_cast<std::ptrdiff_t>(lanes)) {
        ZU_LOAD(V, u, x + j);
        ZU_LOAD(V, v, b + j);
        u -= f * v;
        std::memcpy(x + j, &u, sizeof u);
      }
#else
      for (std::size_t j = c + 1; j < n; ++j) x[j] -= f * b[j];
#endif
    }
    det *= b[c];
  }
  return det;
}

u32 det_mod32_plain(u32** rows, std::size_t n) { return det_loop<v4u>(rows, n); }
void reduce_mod_plain(u64* const* rows, std::size_t count, std::size_t from, std::size_t m,
                      const modulus& mod) {
  reduce_loop(rows, count, from, m, mod);
}
void scale_mod_plain(const u64* b, u64* pivot, std::size_t from, std::size_t m, u32 f,
                     const modulus& mod) {
  scale_loop(b, pivot, from, m, f, mod);
}

#ifdef ZU_X86_KERNELS

ZU_INT_AVX2 u32 det_mod32_avx2(u32** rows, std::size_t n) { return det_loop<v8u>(rows, n); }

ZU_INT_AVX2 void eliminate_mod_avx2(u64* const* rows, std::size_t count, std::size_t c,
                                    std::size_t m, const u64* pivot, u32 p) {
  const std::ptrdiff_t first = first_lane(c + 1, m, 4), end = static_cast<std::ptrdiff_t>(m);
  for (std::size_t r = 0; r < count; ++r) {
    u64* a = rows[r];
    if (a[c] == 0) continue;
    const __m256i g = _mm256_set1_epi64x(static_cast<long long>(p - a[c]));
    for (std::ptrdiff_t j = first; j < end; j += 4) {
      auto* x = reinterpret_cast<__m256i*>(a + j);
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pivot + j));
      _mm256_storeu_si256(x, _mm256_add_epi64(_mm256_loadu_si256(x), _mm256_mul_epu32(g, y)));
    }
  }
}

ZU_INT_AVX2 void reduce_mod_avx2(u64* const* rows, std::size_t count, std::size_t from,
                                 std::size_t m, const modulus& mod) {
  reduce_loop(rows, count, from, m, mod);
}
ZU_INT_AVX2 void scale_mod_avx2(const u64* b, u64* pivot, std::size_t from, std::size_t m, u32 f,
                                const modulus& mod) {
  scale_loop(b, pivot, from, m, f, mod);
}

// The 32 x 32 -> 64-bit products of the low halves of the lanes. GCC 12's
// _mm512_mul_epu32 warns of an uninitialised operand where it is inlined;
// with an all-ones mask it is the same instruction.
ZU_INT_AVX512 ZU_INLINE __m512i mul_low(__m512i x, __m512i y) {
  return _mm512_maskz_mul_epu32(static_cast<__mmask8>(0xff), x, y);
}

ZU_INT_AVX512 void eliminate_mod_avx512(u64* const* rows, std::size_t count, std::size_t c,
                                        std::size_t m, const u64* pivot, u32 p) {
  const std::ptrdiff_t first = first_lane(c + 1, m, 8), end = static_cast<std::ptrdiff_t>(m);
  for (std::size_t r = 0; r < count; ++r) {
    u64* a = rows[r];
    if (a[c] == 0) continue;
    const __m512i g = _mm512_set1_epi64(static_cast<long long>(p - a[c]));
    for (std::ptrdiff_t j = first; j < end; j += 8)
      _mm512_storeu_si512(a + j, _mm512_add_epi64(_mm512_loadu_si512(a + j),
                                                  mul_low(g, _mm512_loadu_si512(pivot + j))));
  }
}

// The scalar reduction in eight lanes, with the same quotient estimate and
// correction.
struct lanes_mod {
  __m512i p;
  __m512d inv;

  ZU_INT_AVX512 ZU_INLINE explicit lanes_mod(const modulus& mod)
      : p(_mm512_set1_epi64(mod.p)), inv(_mm512_set1_pd(mod.inv)) {}

  ZU_INT_AVX512 ZU_INLINE __m512i operator()(__m512i x) const {
    const __m512i q = _mm512_cvttpd_epu64(_mm512_mul_pd(_mm512_cvtepu64_pd(x), inv));
    __m512i r = _mm512_sub_epi64(x, _mm512_mullo_epi64(q, p));
    r = _mm512_mask_add_epi64(r, _mm512_cmplt_epi64_mask(r, _mm512_setzero_si512()), r, p);
    return _mm512_mask_sub_epi64(r, _mm512_cmpge_epi64_mask(r, p), r, p);
  }
};

ZU_INT_AVX512 void reduce_mod_avx512(u64* const* rows, std::size_t count, std::size_t from,
                                     std::size_t m, const modulus& mod) {
  const lanes_mod lm(mod);
  const std::ptrdiff_t first = first_lane(from, m, 8), end = static_cast<std::ptrdiff_t>(m);
  for (std::size_t r = 0; r < count; ++r)
    for (std::ptrdiff_t j = first; j < end; j += 8)
      _mm512_storeu_si512(rows[r] + j, lm(_mm512_loadu_si512(rows[r] + j)));
}

ZU_INT_AVX512 void scale_mod_avx512(const u64* b, u64* pivot, std::size_t from, std::size_t m,
                                    u32 f, const modulus& mod) {
  const lanes_mod lm(mod);
  const __m512i fv = _mm512_set1_epi64(f);
  const std::ptrdiff_t first = first_lane(from, m, 8), end = static_cast<std::ptrdiff_t>(m);
  for (std::ptrdiff_t j = first; j < end; j += 8)
    _mm512_storeu_si512(pivot + j, lm(mul_low(lm(_mm512_loadu_si512(b + j)), fv)));
}

// Eight lanes here too: measured on Zen 5, sixteen were no faster at N = 50
// and 1.25 times slower at N = 200, their whole vectors running further
// into each row's finished columns.
ZU_INT_AVX512 u32 det_mod32_avx512(u32** rows, std::size_t n) { return det_loop<v8u>(rows, n); }

#endif

constexpr int_kernels kPlain{eliminate_mod_plain, reduce_mod_plain, scale_mod_plain,
                             det_mod32_plain};
#ifdef ZU_X86_KERNELS
constexpr int_kernels kAvx2{eliminate_mod_avx2, reduce_mod_avx2, scale_mod_avx2, det_mod32_avx2};
constexpr int_kernels kAvx512{eliminate_mod_avx512, reduce_mod_avx512, scale_mod_avx512,
                              det_mod32_avx512};
const int_kernels kInts[kIsaCount] = {kPlain, kAvx2, kAvx512};
#else
const int_kernels kInts[kIsaCount] = {kPlain, kPlain, kPlain};
#endif

}  // namespace

const int_kernels& int_kernels_for(isa i) { return kInts[static_cast<int>(i)]; }

// Chosen once, so that a column of the elimination pays no more than an
// indirect call.
const int_kernels& int_kernels_active() {
  static const int_kernels& k = pick(kInts);
  return k;
}

}  // namespace zu::detail
