// The AVX2/FMA micro-kernel of the product, under the shared blocked
// driver. Its functions are compiled for AVX2 and FMA by their own
// attribute, so the file builds for any x86-64; they run only where
// isa_supported(isa::avx2).
#include "product.h"

#ifdef ZU_X86_KERNELS

#include "blocked.h"
#include "detail.h"
#include "lanes_avx2.h"

namespace zu::detail {

namespace {

using avx2::lanes_of;

// Where a tile of C is cut by the bottom or right edge, only its `rows` x
// `cols` elements are read and written, through masks; the lanes beyond
// come from the zeros the packing puts there and are never stored.
struct cut {
  std::size_t rows, cols;
  __m256i lo, hi;
};

// One half-row of a tile: `h` 0 or 1 register, at element offset `at` of c.
template <class L, bool Cut>
__attribute__((target("avx2,fma"), always_inline)) inline typename L::V get(
    const typename L::E* c, std::size_t at, std::size_t r, std::size_t h, const cut& e) {
  if constexpr (Cut) {
    if (r >= e.rows || (h == 1 && e.cols <= L::w)) return L::zero();
    return L::load(c + at + h * L::w, h == 0 ? e.lo : e.hi);
  } else {
    return L::load(c + at + h * L::w);
  }
}

template <class L, bool Cut>
__attribute__((target("avx2,fma"), always_inline)) inline void put(typename L::E* c, std::size_t at,
                                                                   std::size_t r, std::size_t h,
                                                                   const cut& e, typename L::V v) {
  if constexpr (Cut) {
    if (r < e.rows && (h == 0 || e.cols > L::w))
      L::store(c + at + h * L::w, h == 0 ? e.lo : e.hi, L::settle(v));
  } else {
    L::store(c + at + h * L::w, L::settle(v));
  }
}

constexpr std::size_t kRows = 6;

// One term: added, or subtracted for product_sub().
template <class L, tile_mode Mode>
__attribute__((target("avx2,fma"), always_inline)) inline typename L::V step(typename L::V a,
                                                                             typename L::V b,
                                                                             typename L::V c) {
  if constexpr (Mode == tile_mode::sub) return L::less(a, b, c);
  return L::term(a, b, c);
}

// The terms of one depth block for a tile of six rows by two registers:
// `ap` holds the tile's rows of A, k after k, `bp` its columns of B. The
// twelve accumulators are named one by one (not an array over a loop that
// the compiler may leave in memory), so they live in registers at -O2 too.
template <class L, bool Cut, tile_mode Mode>
ZU_AVX2 __attribute__((noinline)) void micro(std::size_t depth, const typename L::E* ap,
                                             const typename L::E* bp, typename L::E* c,
                                             std::size_t ldc, const typename L::E* next,
                                             std::size_t rows, std::size_t cols) {
  using V = typename L::V;
  constexpr std::size_t w = L::w;
  cut e{rows, cols, {}, {}};
  if constexpr (Cut) e.lo = L::lanes_below(cols), e.hi = L::lanes_below(cols > w ? cols - w : 0);
  if constexpr (!Cut) {
    for (std::size_t r = 0; r < kRows; ++r)
      _mm_prefetch(reinterpret_cast<const char*>(next + r * ldc), _MM_HINT_T0);
  }
  V c00, c01, c10, c11, c20, c21, c30, c31, c40, c41, c50, c51;
  if constexpr (Mode == tile_mode::fresh) {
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
    c00 = step<L, Mode>(x, b0, c00), c01 = step<L, Mode>(x, b1, c01);
    x = L::splat(ap + 1);
    c10 = step<L, Mode>(x, b0, c10), c11 = step<L, Mode>(x, b1, c11);
    x = L::splat(ap + 2);
    c20 = step<L, Mode>(x, b0, c20), c21 = step<L, Mode>(x, b1, c21);
    x = L::splat(ap + 3);
    c30 = step<L, Mode>(x, b0, c30), c31 = step<L, Mode>(x, b1, c31);
    x = L::splat(ap + 4);
    c40 = step<L, Mode>(x, b0, c40), c41 = step<L, Mode>(x, b1, c41);
    x = L::splat(ap + 5);
    c50 = step<L, Mode>(x, b0, c50), c51 = step<L, Mode>(x, b1, c51);
  }
  put<L, Cut>(c, 0, 0, 0, e, c00), put<L, Cut>(c, 0, 0, 1, e, c01);
  put<L, Cut>(c, ldc, 1, 0, e, c10), put<L, Cut>(c, ldc, 1, 1, e, c11);
  put<L, Cut>(c, 2 * ldc, 2, 0, e, c20), put<L, Cut>(c, 2 * ldc, 2, 1, e, c21);
  put<L, Cut>(c, 3 * ldc, 3, 0, e, c30), put<L, Cut>(c, 3 * ldc, 3, 1, e, c31);
  put<L, Cut>(c, 4 * ldc, 4, 0, e, c40), put<L, Cut>(c, 4 * ldc, 4, 1, e, c41);
  put<L, Cut>(c, 5 * ldc, 5, 0, e, c50), put<L, Cut>(c, 5 * ldc, 5, 1, e, c51);
}

// The AVX2 kernel's traits for the driver. A packed panel of B (one line
// per k) and the block of A stay within the core's caches and the block of
// B within the shared cache.
template <class T>
struct kernel {
  using E = T;
  using L = lanes_of<E>;
  static constexpr std::size_t mr = kRows, nr = 2 * L::w;
  static constexpr std::size_t kc = 4096 / sizeof(E), mc = 48, nc = 4096 / sizeof(E);

  ZU_AVX2 static void pack_a(const E* a, std::size_t lda, std::size_t height, std::size_t depth,
                             E* dst) {
    avx2::pack_rows<L, mr>(a, lda, height, depth, dst);
  }

  template <bool Cut, tile_mode Mode>
  static void tile(std::size_t depth, const E* ap, const E* bp, E* c, std::size_t ldc,
                   const E* next, std::size_t rows, std::size_t cols) {
    micro<L, Cut, Mode>(depth, ap, bp, c, ldc, next, rows, cols);
  }
};

}  // namespace

template <class E>
void product_avx2(const product_job<E>& job, unsigned threads) {
  run_blocked<kernel<E>>(job, threads);
}

template <class E>
blocking blocking_avx2() {
  return blocking_of<kernel<E>>();
}

// Explicit instantiations for every element type.
// E is a type, which cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZU_INSTANTIATE(E)                                         \
  template void product_avx2<E>(const product_job<E>&, unsigned); \
  template blocking blocking_avx2<E>();
ZU_FOR_EACH_ELEMENT(ZU_INSTANTIATE)
#undef ZU_INSTANTIATE
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace zu::detail

#endif  // ZU_X86_KERNELS
