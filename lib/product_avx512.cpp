// The AVX-512 micro-kernel of the product, under the shared blocked driver.
// Its functions are compiled for AVX-512 F, DQ, BW and VL by their own
// attribute, so the file builds for any x86-64; they run only where
// isa_supported(isa::avx512).
#include "product.h"

#ifdef ZU_X86_KERNELS

#include <immintrin.h>

#include <limits>

#include "blocked.h"
#include "detail.h"
#include "lanes_avx2.h"

#define ZU_AVX512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,fma")))
#define ZU_LANE_AVX512 \
  __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,fma"), always_inline)) inline static

namespace zu::detail {

namespace {

// One zmm register of lanes, as lanes_avx2.h has them for ymm; edges are
// masked with the opmask `lanes_below(count)`, the first `count` lanes.
struct lanes_float {
  using E = float;
  using V = __m512;
  using mask = __mmask16;
  static constexpr std::size_t w = 16;
  ZU_LANE_AVX512 V zero() { return _mm512_setzero_ps(); }
  ZU_LANE_AVX512 V load(const E* p) { return _mm512_loadu_ps(p); }
  ZU_LANE_AVX512 void store(E* p, V v) { _mm512_storeu_ps(p, v); }
  ZU_LANE_AVX512 V splat(const E* p) { return _mm512_set1_ps(*p); }
  ZU_LANE_AVX512 V term(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
  ZU_LANE_AVX512 V less(V a, V b, V c) { return _mm512_fnmadd_ps(a, b, c); }
  ZU_LANE_AVX512 V load(const E* p, mask in) { return _mm512_maskz_loadu_ps(in, p); }
  ZU_LANE_AVX512 void store(E* p, mask in, V v) { _mm512_mask_storeu_ps(p, in, v); }
  ZU_LANE_AVX512 V settle(V v) {
    return _mm512_mask_mov_ps(v, _mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q),
                              _mm512_set1_ps(std::numeric_limits<E>::quiet_NaN()));
  }
};

struct lanes_double {
  using E = double;
  using V = __m512d;
  using mask = __mmask8;
  static constexpr std::size_t w = 8;
  ZU_LANE_AVX512 V zero() { return _mm512_setzero_pd(); }
  ZU_LANE_AVX512 V load(const E* p) { return _mm512_loadu_pd(p); }
  ZU_LANE_AVX512 void store(E* p, V v) { _mm512_storeu_pd(p, v); }
  ZU_LANE_AVX512 V splat(const E* p) { return _mm512_set1_pd(*p); }
  ZU_LANE_AVX512 V term(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
  ZU_LANE_AVX512 V less(V a, V b, V c) { return _mm512_fnmadd_pd(a, b, c); }
  ZU_LANE_AVX512 V load(const E* p, mask in) { return _mm512_maskz_loadu_pd(in, p); }
  ZU_LANE_AVX512 void store(E* p, mask in, V v) { _mm512_mask_storeu_pd(p, in, v); }
  ZU_LANE_AVX512 V settle(V v) {
    return _mm512_mask_mov_pd(v, _mm512_cmp_pd_mask(v, v, _CMP_UNORD_Q),
                              _mm512_set1_pd(std::numeric_limits<E>::quiet_NaN()));
  }
};

struct lanes_int {
  using E = int;
  using V = __m512i;
  using mask = __mmask16;
  static constexpr std::size_t w = 16;
  ZU_LANE_AVX512 V zero() { return _mm512_setzero_si512(); }
  ZU_LANE_AVX512 V load(const E* p) { return _mm512_loadu_si512(p); }
  ZU_LANE_AVX512 void store(E* p, V v) { _mm512_storeu_si512(p, v); }
  ZU_LANE_AVX512 V splat(const E* p) { return _mm512_set1_epi32(*p); }
  ZU_LANE_AVX512 V term(V a, V b, V c) { return _mm512_add_epi32(_mm512_mullo_epi32(a, b), c); }
  ZU_LANE_AVX512 V less(V a, V b, V c) { return _mm512_sub_epi32(c, _mm512_mullo_epi32(a, b)); }
  ZU_LANE_AVX512 V load(const E* p, mask in) { return _mm512_maskz_loadu_epi32(in, p); }
  ZU_LANE_AVX512 void store(E* p, mask in, V v) { _mm512_mask_storeu_epi32(p, in, v); }
  ZU_LANE_AVX512 V settle(V v) { return v; }
};

template <class E>
using lanes_of = lanes_by_type<E, lanes_float, lanes_double, lanes_int>;

// The first `count` of w lanes.
template <class L>
typename L::mask lanes_below(std::size_t count) {
  return static_cast<typename L::mask>(count >= L::w ? ~0u : (1u << count) - 1);
}

// Where a tile of C is cut by the bottom or right edge, only its `rows` x
// `cols` elements are read and written, through opmasks; the lanes beyond
// come from the zeros the packing puts there and are never stored.
template <class L>
struct cut {
  std::size_t rows, cols;
  typename L::mask lo, hi;
};

template <class L, bool Cut>
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,fma"), always_inline)) inline
    typename L::V
    get(const typename L::E* c, std::size_t at, std::size_t r, std::size_t h, const cut<L>& e) {
  if constexpr (Cut) {
    if (r >= e.rows) return L::zero();
    return L::load(c + at + h * L::w, h == 0 ? e.lo : e.hi);
  } else {
    return L::load(c + at + h * L::w);
  }
}

template <class L, bool Cut>
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,fma"), always_inline)) inline void put(
    typename L::E* c, std::size_t at, std::size_t r, std::size_t h, const cut<L>& e,
    typename L::V v) {
  if constexpr (Cut) {
    if (r < e.rows) L::store(c + at + h * L::w, h == 0 ? e.lo : e.hi, L::settle(v));
  } else {
    L::store(c + at + h * L::w, L::settle(v));
  }
}

// One term: added, or subtracted for product_sub().
template <class L, tile_mode Mode>
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,fma"), always_inline)) inline
    typename L::V
    step(typename L::V a, typename L::V b, typename L::V c) {
  if constexpr (Mode == tile_mode::sub) return L::less(a, b, c);
  return L::term(a, b, c);
}

// Twelve rows of two registers: 24 accumulators, enough independent
// multiply-adds to cover the latency of both FMA pipes, with two loads of
// B and twelve broadcasts of A per k. Named one by one so that they stay
// in registers at -O2 too.
constexpr std::size_t kRows = 12;

template <class L, bool Cut, tile_mode Mode>
ZU_AVX512 __attribute__((noinline)) void micro(std::size_t depth, const typename L::E* ap,
                                               const typename L::E* bp, typename L::E* c,
                                               std::size_t ldc, const typename L::E* next,
                                               std::size_t rows, std::size_t cols) {
  using V = typename L::V;
  constexpr std::size_t w = L::w;
  const cut<L> e{rows, cols, lanes_below<L>(cols), lanes_below<L>(cols > w ? cols - w : 0)};
  if constexpr (!Cut) {
    for (std::size_t r = 0; r < kRows; ++r)
      _mm_prefetch(reinterpret_cast<const char*>(next + r * ldc), _MM_HINT_T0);
  }
  V c0_0, c0_1, c1_0, c1_1, c2_0, c2_1, c3_0, c3_1, c4_0, c4_1, c5_0, c5_1, c6_0, c6_1, c7_0, c7_1,
      c8_0, c8_1, c9_0, c9_1, c10_0, c10_1, c11_0, c11_1;
  if constexpr (Mode == tile_mode::fresh) {
    c0_0 = c0_1 = c1_0 = c1_1 = c2_0 = c2_1 = c3_0 = c3_1 = c4_0 = c4_1 = c5_0 = c5_1 = c6_0 =
        c6_1 = c7_0 = c7_1 = c8_0 = c8_1 = c9_0 = c9_1 = c10_0 = c10_1 = c11_0 = c11_1 = L::zero();
  } else {
    c0_0 = get<L, Cut>(c, 0 * ldc, 0, 0, e), c0_1 = get<L, Cut>(c, 0 * ldc, 0, 1, e);
    c1_0 = get<L, Cut>(c, 1 * ldc, 1, 0, e), c1_1 = get<L, Cut>(c, 1 * ldc, 1, 1, e);
    c2_0 = get<L, Cut>(c, 2 * ldc, 2, 0, e), c2_1 = get<L, Cut>(c, 2 * ldc, 2, 1, e);
    c3_0 = get<L, Cut>(c, 3 * ldc, 3, 0, e), c3_1 = get<L, Cut>(c, 3 * ldc, 3, 1, e);
    c4_0 = get<L, Cut>(c, 4 * ldc, 4, 0, e), c4_1 = get<L, Cut>(c, 4 * ldc, 4, 1, e);
    c5_0 = get<L, Cut>(c, 5 * ldc, 5, 0, e), c5_1 = get<L, Cut>(c, 5 * ldc, 5, 1, e);
    c6_0 = get<L, Cut>(c, 6 * ldc, 6, 0, e), c6_1 = get<L, Cut>(c, 6 * ldc, 6, 1, e);
    c7_0 = get<L, Cut>(c, 7 * ldc, 7, 0, e), c7_1 = get<L, Cut>(c, 7 * ldc, 7, 1, e);
    c8_0 = get<L, Cut>(c, 8 * ldc, 8, 0, e), c8_1 = get<L, Cut>(c, 8 * ldc, 8, 1, e);
    c9_0 = get<L, Cut>(c, 9 * ldc, 9, 0, e), c9_1 = get<L, Cut>(c, 9 * ldc, 9, 1, e);
    c10_0 = get<L, Cut>(c, 10 * ldc, 10, 0, e), c10_1 = get<L, Cut>(c, 10 * ldc, 10, 1, e);
    c11_0 = get<L, Cut>(c, 11 * ldc, 11, 0, e), c11_1 = get<L, Cut>(c, 11 * ldc, 11, 1, e);
  }
  for (std::size_t k = 0; k < depth; ++k, ap += kRows, bp += 2 * w) {
    const V b0 = L::load(bp), b1 = L::load(bp + w);
    V x = L::splat(ap + 0);
    c0_0 = step<L, Mode>(x, b0, c0_0), c0_1 = step<L, Mode>(x, b1, c0_1);
    x = L::splat(ap + 1);
    c1_0 = step<L, Mode>(x, b0, c1_0), c1_1 = step<L, Mode>(x, b1, c1_1);
    x = L::splat(ap + 2);
    c2_0 = step<L, Mode>(x, b0, c2_0), c2_1 = step<L, Mode>(x, b1, c2_1);
    x = L::splat(ap + 3);
    c3_0 = step<L, Mode>(x, b0, c3_0), c3_1 = step<L, Mode>(x, b1, c3_1);
    x = L::splat(ap + 4);
    c4_0 = step<L, Mode>(x, b0, c4_0), c4_1 = step<L, Mode>(x, b1, c4_1);
    x = L::splat(ap + 5);
    c5_0 = step<L, Mode>(x, b0, c5_0), c5_1 = step<L, Mode>(x, b1, c5_1);
    x = L::splat(ap + 6);
    c6_0 = step<L, Mode>(x, b0, c6_0), c6_1 = step<L, Mode>(x, b1, c6_1);
    x = L::splat(ap + 7);
    c7_0 = step<L, Mode>(x, b0, c7_0), c7_1 = step<L, Mode>(x, b1, c7_1);
    x = L::splat(ap + 8);
    c8_0 = step<L, Mode>(x, b0, c8_0), c8_1 = step<L, Mode>(x, b1, c8_1);
    x = L::splat(ap + 9);
    c9_0 = step<L, Mode>(x, b0, c9_0), c9_1 = step<L, Mode>(x, b1, c9_1);
    x = L::splat(ap + 10);
    c10_0 = step<L, Mode>(x, b0, c10_0), c10_1 = step<L, Mode>(x, b1, c10_1);
    x = L::splat(ap + 11);
    c11_0 = step<L, Mode>(x, b0, c11_0), c11_1 = step<L, Mode>(x, b1, c11_1);
  }
  put<L, Cut>(c, 0 * ldc, 0, 0, e, c0_0), put<L, Cut>(c, 0 * ldc, 0, 1, e, c0_1);
  put<L, Cut>(c, 1 * ldc, 1, 0, e, c1_0), put<L, Cut>(c, 1 * ldc, 1, 1, e, c1_1);
  put<L, Cut>(c, 2 * ldc, 2, 0, e, c2_0), put<L, Cut>(c, 2 * ldc, 2, 1, e, c2_1);
  put<L, Cut>(c, 3 * ldc, 3, 0, e, c3_0), put<L, Cut>(c, 3 * ldc, 3, 1, e, c3_1);
  put<L, Cut>(c, 4 * ldc, 4, 0, e, c4_0), put<L, Cut>(c, 4 * ldc, 4, 1, e, c4_1);
  put<L, Cut>(c, 5 * ldc, 5, 0, e, c5_0), put<L, Cut>(c, 5 * ldc, 5, 1, e, c5_1);
  put<L, Cut>(c, 6 * ldc, 6, 0, e, c6_0), put<L, Cut>(c, 6 * ldc, 6, 1, e, c6_1);
  put<L, Cut>(c, 7 * ldc, 7, 0, e, c7_0), put<L, Cut>(c, 7 * ldc, 7, 1, e, c7_1);
  put<L, Cut>(c, 8 * ldc, 8, 0, e, c8_0), put<L, Cut>(c, 8 * ldc, 8, 1, e, c8_1);
  put<L, Cut>(c, 9 * ldc, 9, 0, e, c9_0), put<L, Cut>(c, 9 * ldc, 9, 1, e, c9_1);
  put<L, Cut>(c, 10 * ldc, 10, 0, e, c10_0), put<L, Cut>(c, 10 * ldc, 10, 1, e, c10_1);
  put<L, Cut>(c, 11 * ldc, 11, 0, e, c11_0), put<L, Cut>(c, 11 * ldc, 11, 1, e, c11_1);
}

// The AVX-512 kernel's traits for the driver: a packed panel of B (kc
// lines of two registers) stays in the first-level cache, the block of A
// (mc x kc) in the second, the block of B (kc x nc) in the shared cache.
template <class T>
struct kernel {
  using E = T;
  using L = lanes_of<E>;
  static constexpr std::size_t mr = kRows, nr = 2 * L::w;
  static constexpr std::size_t kc = 256, mc = 240, nc = 12288 / sizeof(E);

  ZU_AVX512 static void pack_a(const E* a, std::size_t lda, std::size_t height, std::size_t depth,
                               E* dst) {
    avx2::pack_rows<avx2::lanes_of<E>, mr>(a, lda, height, depth, dst);
  }

  template <bool Cut, tile_mode Mode>
  static void tile(std::size_t depth, const E* ap, const E* bp, E* c, std::size_t ldc,
                   const E* next, std::size_t rows, std::size_t cols) {
    micro<L, Cut, Mode>(depth, ap, bp, c, ldc, next, rows, cols);
  }
};

}  // namespace

template <class E>
void product_avx512(const product_job<E>& job, unsigned threads) {
  run_blocked<kernel<E>>(job, threads);
}

template <class E>
blocking blocking_avx512() {
  return blocking_of<kernel<E>>();
}

// Explicit instantiations for every element type.
// E is a type, which cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZU_INSTANTIATE(E)                                           \
  template void product_avx512<E>(const product_job<E>&, unsigned); \
  template blocking blocking_avx512<E>();
ZU_FOR_EACH_ELEMENT(ZU_INSTANTIATE)
#undef ZU_INSTANTIATE
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace zu::detail

#endif  // ZU_X86_KERNELS
