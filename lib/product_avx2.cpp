// The AVX2/FMA kernel of the product. Every function here is compiled for
// AVX2 and FMA by its own attribute, so the file builds for any x86-64 and
// runs only where has_avx2_fma().
#include "product.h"

#ifdef ZU_PRODUCT_AVX2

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
#define ZU_LANE __attribute__((target("avx2,fma"), always_inline)) static inline

// The kernel below works on any element type through these: one register of
// lanes, and the product's term as the processor's own fused multiply-add
// (for int a wrapping multiply and add), which rounds exactly as fused() does.
// The masked load and store touch only the lanes of lanes_below(count), the
// first `count`. settle() replaces every NaN lane by the canonical quiet NaN.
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
ZU_LANE typename L::V get(const typename L::E* c, std::size_t at, std::size_t r, std::size_t h,
                          const cut& e) {
  if constexpr (Cut) {
    if (r >= e.rows || (h == 1 && e.cols <= L::w)) return L::zero();
    return L::load(c + at + h * L::w, h == 0 ? e.lo : e.hi);
  } else {
    return L::load(c + at + h * L::w);
  }
}

template <class L, bool Cut>
ZU_LANE void put(typename L::E* c, std::size_t at, std::size_t r, std::size_t h, const cut& e,
                 typename L::V v) {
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
// columns, each k after k, the last one zero beyond `width`.
template <class L>
ZU_AVX2 void pack_b(const typename L::E* b, std::size_t ldb, std::size_t depth, std::size_t width,
                    typename L::E* dst) {
  using E = typename L::E;
  constexpr std::size_t nr = 2 * L::w;
  const std::size_t full = width / nr, rest = width % nr;
  for (std::size_t k = 0; k < depth; ++k) {
    const E* src = b + k * ldb;
    E* d = dst + k * nr;
    for (std::size_t q = 0; q < full; ++q, src += nr, d += depth * nr) {
      L::store(d, L::load(src));
      L::store(d + L::w, L::load(src + L::w));
    }
    if (rest > 0) {
      std::copy(src, src + rest, d);
      std::fill(d + rest, d + nr, E(0));
    }
  }
}

// A height x depth block of A (row stride lda) into panels of kRows rows,
// each k after k, the last one zero below `height`.
template <class E>
void pack_a(const E* a, std::size_t lda, std::size_t height, std::size_t depth, E* dst) {
  for (std::size_t i = 0; i < height; i += kRows, dst += kRows * depth) {
    const E* src = a + i * lda;
    if (height - i >= kRows) {
      for (std::size_t k = 0; k < depth; ++k) {
        E* d = dst + k * kRows;
        d[0] = src[k], d[1] = src[lda + k], d[2] = src[2 * lda + k];
        d[3] = src[3 * lda + k], d[4] = src[4 * lda + k], d[5] = src[5 * lda + k];
      }
    } else {
      const std::size_t rows = height - i;
      for (std::size_t k = 0; k < depth; ++k)
        for (std::size_t r = 0; r < kRows; ++r)
          dst[k * kRows + r] = r < rows ? src[r * lda + k] : E(0);
    }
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
        pack_a(a + ic * p + pc, p, height, depth, pa);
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

// Packing space, aligned to the cache line so that no packed row of B
// (one line) straddles two. It is not zero-filled: the packing writes
// every element before the kernel reads it.
template <class E>
class pack_space {
 public:
  explicit pack_space(std::size_t count)
      : p_(static_cast<E*>(::operator new(count * sizeof(E), kLine, std::nothrow))) {
    if (p_ == nullptr) out_of_memory(kMatrixNoMemory);
  }
  pack_space(const pack_space&) = delete;
  pack_space& operator=(const pack_space&) = delete;
  ~pack_space() { ::operator delete(p_, kLine); }

  E* get() const { return p_; }

 private:
  static constexpr std::align_val_t kLine{64};
  E* p_;
};

}  // namespace

bool has_avx2_fma() {
  static const bool ok = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return ok;
}

template <class E>
void product_avx2(const E* a, const E* b, E* c, std::size_t n, std::size_t p, std::size_t m) {
  using L = typename lanes_of<E>::type;
  using B = blocking<E>;
  constexpr std::size_t nr = 2 * L::w;
  if (n == 0 || p == 0 || m == 0) return;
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
  const pack_space<E> pa(height * depth), pb(depth * width);
  blocked<L>(a, b, c, n, p, m, pa.get(), pb.get());
}

// Explicit instantiations for every element type.
#define ZU_INSTANTIATE(E) \
  template void product_avx2<E>(const E*, const E*, E*, std::size_t, std::size_t, std::size_t);
ZU_FOR_EACH_ELEMENT(ZU_INSTANTIATE)
#undef ZU_INSTANTIATE

}  // namespace zu::detail

#endif  // ZU_PRODUCT_AVX2
