// The AVX2/FMA kernel of the product. Its functions are compiled for AVX2
// and FMA by their own attribute, so the file builds for any x86-64; they
// run only where isa_supported(isa::avx2).
#include "product.h"

#ifdef ZU_X86_KERNELS

#include <immintrin.h>

#include <algorithm>
#include <limits>
#include <new>

#include "detail.h"

namespace zu::detail {

namespace {

#define ZU_AVX2 __attribute__((target("avx2,fma")))
// The lane operations are inlined whatever the optimisation level, so that
// the micro-kernel's accumulators stay in registers at -O2 as at -O3.
#define ZU_INLINE_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline
#define ZU_LANE ZU_INLINE_AVX2 static

// The kernel below works on any element type through these: one register of
// lanes, and the product's term as the processor's own fused multiply-add
// (for int a wrapping multiply and add), which rounds exactly as the portable
// kernel's term does. The masked load and store touch only the lanes of
// lanes_below(count), the first `count`. settle() replaces every NaN lane by
// the canonical quiet NaN.
struct lanes_float {
  using E = float;
  using V = __m256;
  static constexpr std::size_t w = 8;
  ZU_LANE V zero() { return _mm256_setzero_ps(); }
  ZU_LANE V load(const E* p) { return _mm256_loadu_ps(p); }
  ZU_LANE void store(E* p, V v) { _mm256_storeu_ps(p, v); }
  ZU_LANE V splat(const E* p) { return _mm256_broadcast_ss(p); }
  ZU_LANE V term(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
  ZU_LANE V load(const E* p, __m256i in) { return _mm256_maskload_ps(p, in); }
  ZU_LANE void store(E* p, __m256i in, V v) { _mm256_maskstore_ps(p, in, v); }
  ZU_LANE __m256i lanes_below(std::size_t count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  }
  // Six rows of A at stride lda, w terms of each, as w groups of six.
  ZU_LANE void pack6(const E* a, std::size_t lda, E* d) {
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
      _mm_storeu_ps(d + 6 * k, _mm256_castps256_ps128(u[k]));
      _mm_storeu_ps(d + 6 * k + 24, _mm256_extractf128_ps(u[k], 1));
    }
    for (std::size_t h = 0; h < 2; ++h) {
      _mm_storel_pi(reinterpret_cast<__m64*>(d + 24 * h + 4), v[2 * h]);
      _mm_storeh_pi(reinterpret_cast<__m64*>(d + 24 * h + 10), v[2 * h]);
      _mm_storel_pi(reinterpret_cast<__m64*>(d + 24 * h + 16), v[2 * h + 1]);
      _mm_storeh_pi(reinterpret_cast<__m64*>(d + 24 * h + 22), v[2 * h + 1]);
    }
  }
  ZU_LANE V settle(V v) {
    return _mm256_blendv_ps(v, _mm256_set1_ps(std::numeric_limits<E>::quiet_NaN()),
                            _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
  }
};

struct lanes_double {
  using E = double;
  using V = __m256d;
  static constexpr std::size_t w = 4;
  ZU_LANE V zero() { return _mm256_setzero_pd(); }
  ZU_LANE V load(const E* p) { return _mm256_loadu_pd(p); }
  ZU_LANE void store(E* p, V v) { _mm256_storeu_pd(p, v); }
  ZU_LANE V splat(const E* p) { return _mm256_broadcast_sd(p); }
  ZU_LANE V term(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
  ZU_LANE V load(const E* p, __m256i in) { return _mm256_maskload_pd(p, in); }
  ZU_LANE void store(E* p, __m256i in, V v) { _mm256_maskstore_pd(p, in, v); }
  ZU_LANE __m256i lanes_below(std::size_t count) {
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(count)),
                              _mm256_setr_epi64x(0, 1, 2, 3));
  }
  ZU_LANE void pack6(const E* a, std::size_t lda, E* d) {
    const __m256d r0 = _mm256_loadu_pd(a), r1 = _mm256_loadu_pd(a + lda);
    const __m256d r2 = _mm256_loadu_pd(a + 2 * lda), r3 = _mm256_loadu_pd(a + 3 * lda);
    const __m256d r4 = _mm256_loadu_pd(a + 4 * lda), r5 = _mm256_loadu_pd(a + 5 * lda);
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    const __m256d t4 = _mm256_unpacklo_pd(r4, r5), t5 = _mm256_unpackhi_pd(r4, r5);
    _mm256_storeu_pd(d, _mm256_permute2f128_pd(t0, t2, 0x20));
    _mm_storeu_pd(d + 4, _mm256_castpd256_pd128(t4));
    _mm256_storeu_pd(d + 6, _mm256_permute2f128_pd(t1, t3, 0x20));
    _mm_storeu_pd(d + 10, _mm256_castpd256_pd128(t5));
    _mm256_storeu_pd(d + 12, _mm256_permute2f128_pd(t0, t2, 0x31));
    _mm_storeu_pd(d + 16, _mm256_extractf128_pd(t4, 1));
    _mm256_storeu_pd(d + 18, _mm256_permute2f128_pd(t1, t3, 0x31));
    _mm_storeu_pd(d + 22, _mm256_extractf128_pd(t5, 1));
  }
  ZU_LANE V settle(V v) {
    return _mm256_blendv_pd(v, _mm256_set1_pd(std::numeric_limits<E>::quiet_NaN()),
                            _mm256_cmp_pd(v, v, _CMP_UNORD_Q));
  }
};

struct lanes_int {
  using E = int;
  using V = __m256i;
  static constexpr std::size_t w = 8;
  ZU_LANE V zero() { return _mm256_setzero_si256(); }
  ZU_LANE V load(const E* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
  ZU_LANE void store(E* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
  ZU_LANE V splat(const E* p) { return _mm256_set1_epi32(*p); }
  ZU_LANE V term(V a, V b, V c) { return _mm256_add_epi32(_mm256_mullo_epi32(a, b), c); }
  ZU_LANE V load(const E* p, __m256i in) { return _mm256_maskload_epi32(p, in); }
  ZU_LANE void store(E* p, __m256i in, V v) { _mm256_maskstore_epi32(p, in, v); }
  ZU_LANE __m256i lanes_below(std::size_t count) { return lanes_float::lanes_below(count); }
  ZU_LANE void pack6(const E* a, std::size_t lda, E* d) {
    lanes_float::pack6(reinterpret_cast<const float*>(a), lda, reinterpret_cast<float*>(d));
  }
  ZU_LANE V settle(V v) { return v; }
};

template <class E>
struct lanes_of;
template <>
struct lanes_of<float> {
  using type = lanes_float;
};
template <>
struct lanes_of<double> {
  using type = lanes_double;
};
template <>
struct lanes_of<int> {
  using type = lanes_int;
};

// The micro-kernel's tile is blocking<E>::rows rows of two registers each.
constexpr std::size_t kRows = 6;
static_assert(blocking<float>::rows == kRows && blocking<float>::cols == 2 * lanes_float::w &&
                  blocking<double>::cols == 2 * lanes_double::w &&
                  blocking<int>::cols == 2 * lanes_int::w,
              "the tile of the micro-kernel");

// Where a tile of C is cut by the bottom or right edge, only its `rows` x
// `cols` elements are read and written, through masks; the lanes beyond
// come from the zeros the packing puts there and are never stored.
struct cut {
  std::size_t rows, cols;
  __m256i lo, hi;
};

// One half-row of a tile: `h` 0 or 1 register, at element offset `at` of c.
template <class L, bool Cut>
ZU_INLINE_AVX2 typename L::V get(const typename L::E* c, std::size_t at, std::size_t r,
                                 std::size_t h, const cut& e) {
  if constexpr (Cut) {
    if (r >= e.rows || (h == 1 && e.cols <= L::w)) return L::zero();
    return L::load(c + at + h * L::w, h == 0 ? e.lo : e.hi);
  } else {
    return L::load(c + at + h * L::w);
  }
}

template <class L, bool Cut>
ZU_INLINE_AVX2 void put(typename L::E* c, std::size_t at, std::size_t r, std::size_t h,
                        const cut& e, typename L::V v) {
  if constexpr (Cut) {
    if (r < e.rows && (h == 0 || e.cols > L::w))
      L::store(c + at + h * L::w, h == 0 ? e.lo : e.hi, L::settle(v));
  } else {
    L::store(c + at + h * L::w, L::settle(v));
  }
}

// Adds the terms of one depth block to a tile of C: `ap` holds the tile's
// rows of A, k after k, `bp` its columns of B, k after k. The twelve
// accumulators are named one by one (not an array over a loop that the
// compiler may leave in memory), so they live in registers at -O2 too.
// A `fresh` tile starts from 0; `next` is the tile of C taken after a full
// one, fetched into cache while this one runs.
template <class L, bool Cut>
ZU_AVX2 __attribute__((noinline)) void micro(std::size_t depth, const typename L::E* ap,
                                             const typename L::E* bp, typename L::E* c,
                                             std::size_t ldc, bool fresh, const typename L::E* next,
                                             const cut& e) {
  using V = typename L::V;
  constexpr std::size_t w = L::w;
  if constexpr (!Cut) {
    for (std::size_t r = 0; r < kRows; ++r)
      _mm_prefetch(reinterpret_cast<const char*>(next + r * ldc), _MM_HINT_T0);
  }
  V c00, c01, c10, c11, c20, c21, c30, c31, c40, c41, c50, c51;
  if (fresh) {
    c00 = c01 = c10 = c11 = c20 = c21 = c30 = c31 = c40 = c41 = c50 = c51 = L::zero();
  } else {
    c00 = get<L, Cut>(c, 0, 0, 0, e), c01 = get<L, Cut>(c, 0, 0, 1, e);
    c10 = get<L, Cut>(c, ldc, 1, 0, e), c11 = get<L, Cut>(c, ldc, 1, 1, e);
    c20 = get<L, Cut>(c, 2 * ldc, 2, 0, e), c21 = get<L, Cut>(c, 2 * ldc, 2, 1, e);
    c30 = get<L, Cut>(c, 3 * ldc, 3, 0, e), c31 = get<L, Cut>(c, 3 * ldc, 3, 1, e);
    c40 = get<L, Cut>(c, 4 * ldc, 4, 0, e), c41 = get<L, Cut>(c, 4 * ldc, 4, 1, e);
    c50 = get<L, Cut>(c, 5 * ldc, 5, 0, e), c51 = get<L, Cut>(c, 5 * ldc, 5, 1, e);
  }
  for (std::size_t k = 0; k < depth; ++k, ap += kRows, bp += 2 * w) {
    const V b0 = L::load(bp), b1 = L::load(bp + w);
    V x = L::splat(ap);
    c00 = L::term(x, b0, c00), c01 = L::term(x, b1, c01);
    x = L::splat(ap + 1);
    c10 = L::term(x, b0, c10), c11 = L::term(x, b1, c11);
    x = L::splat(ap + 2);
    c20 = L::term(x, b0, c20), c21 = L::term(x, b1, c21);
    x = L::splat(ap + 3);
    c30 = L::term(x, b0, c30), c31 = L::term(x, b1, c31);
    x = L::splat(ap + 4);
    c40 = L::term(x, b0, c40), c41 = L::term(x, b1, c41);
    x = L::splat(ap + 5);
    c50 = L::term(x, b0, c50), c51 = L::term(x, b1, c51);
  }
  put<L, Cut>(c, 0, 0, 0, e, c00), put<L, Cut>(c, 0, 0, 1, e, c01);
  put<L, Cut>(c, ldc, 1, 0, e, c10), put<L, Cut>(c, ldc, 1, 1, e, c11);
  put<L, Cut>(c, 2 * ldc, 2, 0, e, c20), put<L, Cut>(c, 2 * ldc, 2, 1, e, c21);
  put<L, Cut>(c, 3 * ldc, 3, 0, e, c30), put<L, Cut>(c, 3 * ldc, 3, 1, e, c31);
  put<L, Cut>(c, 4 * ldc, 4, 0, e, c40), put<L, Cut>(c, 4 * ldc, 4, 1, e, c41);
  put<L, Cut>(c, 5 * ldc, 5, 0, e, c50), put<L, Cut>(c, 5 * ldc, 5, 1, e, c51);
}

// Rows k of a depth x width block of B (row stride ldb) into panels of nr
// columns, each k after k, the last one zero beyond `width`. Eight rows at
// a time go to each panel in turn, so that the writes run along a panel
// rather than jump from panel to panel (at a depth of 1024 the panels lie
// 64 KiB apart, and such writes would all fall in one set of the cache).
template <class L>
ZU_AVX2 void pack_b(const typename L::E* b, std::size_t ldb, std::size_t depth, std::size_t width,
                    typename L::E* dst) {
  using E = typename L::E;
  constexpr std::size_t nr = 2 * L::w;
  const std::size_t full = width / nr, rest = width % nr;
  constexpr std::size_t kChunk = 8;
  for (std::size_t k0 = 0; k0 < depth; k0 += kChunk) {
    const std::size_t k1 = std::min(depth, k0 + kChunk);
    for (std::size_t q = 0; q < full; ++q)
      for (std::size_t k = k0; k < k1; ++k) {
        const E* src = b + k * ldb + q * nr;
        E* d = dst + q * depth * nr + k * nr;
        L::store(d, L::load(src));
        L::store(d + L::w, L::load(src + L::w));
      }
    if (rest > 0)
      for (std::size_t k = k0; k < k1; ++k) {
        const E* src = b + k * ldb + full * nr;
        E* d = dst + full * depth * nr + k * nr;
        std::copy(src, src + rest, d);
        std::fill(d + rest, d + nr, E(0));
      }
  }
}

// A height x depth block of A (row stride lda) into panels of kRows rows,
// each k after k, the last one zero below `height`; full panels take w
// terms of their six rows at a time through pack6().
template <class L>
ZU_AVX2 void pack_a(const typename L::E* a, std::size_t lda, std::size_t height, std::size_t depth,
                    typename L::E* dst) {
  using E = typename L::E;
  for (std::size_t i = 0; i < height; i += kRows, dst += kRows * depth) {
    const E* src = a + i * lda;
    const std::size_t rows = std::min(kRows, height - i);
    std::size_t k = 0;
    if (rows == kRows)
      for (; k + L::w <= depth; k += L::w) L::pack6(src + k, lda, dst + k * kRows);
    for (; k < depth; ++k)
      for (std::size_t r = 0; r < kRows; ++r)
        dst[k * kRows + r] = r < rows ? src[r * lda + k] : E(0);
  }
}

// C += A B, blocked for the caches: a packed block of B (depth x width)
// stays in the shared cache, a packed block of A (height x depth) in the
// core's own, and one panel of B in the nearest while the tiles of the A
// block pass over it. The k range is cut into depth blocks of near-equal
// size that are taken in increasing order, each tile of C carried from one
// to the next, so every element of C receives its terms in increasing k,
// exactly the sequence of fused terms of product_portable().
template <class L>
ZU_AVX2 void blocked(const typename L::E* a, const typename L::E* b, typename L::E* c,
                     std::size_t n, std::size_t p, std::size_t m, typename L::E* pa,
                     typename L::E* pb) {
  using E = typename L::E;
  using B = blocking<E>;
  constexpr std::size_t nr = 2 * L::w;
  const std::size_t blocks = (p + B::depth - 1) / B::depth;
  const std::size_t step = (p + blocks - 1) / blocks;
  for (std::size_t jc = 0; jc < m; jc += B::width) {
    const std::size_t width = std::min(B::width, m - jc);
    for (std::size_t pc = 0; pc < p; pc += step) {
      const std::size_t depth = std::min(step, p - pc);
      const bool fresh = pc == 0;
      pack_b<L>(b + pc * m + jc, m, depth, width, pb);
      for (std::size_t ic = 0; ic < n; ic += B::height) {
        const std::size_t height = std::min(B::height, n - ic);
        pack_a<L>(a + ic * p + pc, p, height, depth, pa);
        for (std::size_t jr = 0; jr < width; jr += nr) {
          const std::size_t cols = std::min(nr, width - jr);
          for (std::size_t ir = 0; ir < height; ir += kRows) {
            const std::size_t rows = std::min(kRows, height - ir);
            E* ct = c + (ic + ir) * m + jc + jr;
            const E* at = pa + ir * depth;
            const E* bt = pb + jr * depth;
            if (rows < kRows || cols < nr) {
              const cut e{rows, cols, L::lanes_below(cols),
                          L::lanes_below(cols > L::w ? cols - L::w : 0)};
              micro<L, true>(depth, at, bt, ct, m, fresh, nullptr, e);
              continue;
            }
            // The next tile down, or the top of the next panel.
            const E* next = ir + 2 * kRows <= height ? ct + kRows * m
                            : jr + nr < width        ? c + ic * m + jc + jr + nr
                                                     : ct;
            micro<L, false>(depth, at, bt, ct, m, fresh, next, cut{});
          }
        }
      }
    }
  }
}

}  // namespace

template <class E>
void product_avx2(const E* a, const E* b, E* c, std::size_t n, std::size_t p, std::size_t m) {
  using L = typename lanes_of<E>::type;
  using B = blocking<E>;
  constexpr std::size_t nr = 2 * L::w;
  if (n == 0 || m == 0) return;
  // Without terms there is nothing to pack, and every element is 0.
  if (p == 0) return std::fill(c, c + n * m, E(0));
  // The blocks bound both packing spaces, whatever the shape.
  const std::size_t depth = std::min(B::depth, p);
  const std::size_t height = std::min(B::height, (n + kRows - 1) / kRows * kRows);
  const std::size_t width = std::min(B::width, (m + nr - 1) / nr * nr);
  // Small products pack on the stack: for them the heap's round trip would
  // cost as much as the terms. B's part starts on a cache line there too.
  constexpr std::size_t kSmall = 16384 / sizeof(E);
  const std::size_t a_part = (height * depth + nr - 1) / nr * nr;
  if (a_part + depth * width <= kSmall) {
    alignas(64) E space[kSmall];
    return blocked<L>(a, b, c, n, p, m, space, space + a_part);
  }
  const pack_space space((a_part + depth * width) * sizeof(E));
  E* const pa = static_cast<E*>(space.get());
  blocked<L>(a, b, c, n, p, m, pa, pa + a_part);
}

// Explicit instantiations for every element type.
// E is a type, which cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZU_INSTANTIATE(E) \
  template void product_avx2<E>(const E*, const E*, E*, std::size_t, std::size_t, std::size_t);
ZU_FOR_EACH_ELEMENT(ZU_INSTANTIATE)
#undef ZU_INSTANTIATE
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace zu::detail

#endif  // ZU_X86_KERNELS
