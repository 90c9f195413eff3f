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
// settle() replaces every NaN lane by the canonical quiet NaN.
struct lanes_float {
  using E = float;
  using V = __m256;
  static constexpr std::size_t w = 8;
  ZU_LANE V zero() { return _mm256_setzero_ps(); }
  ZU_LANE V load(const E* p) { return _mm256_loadu_ps(p); }
  ZU_LANE void store(E* p, V v) { _mm256_storeu_ps(p, v); }
  ZU_LANE V splat(const E* p) { return _mm256_broadcast_ss(p); }
  ZU_LANE V term(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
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

// Adds the terms of one depth block to a tile of C: `ap` holds the tile's
// rows of A, k after k, `bp` its columns of B, k after k. The twelve
// accumulators are named one by one (not an array over a loop that the
// compiler may leave in memory), so they live in registers at -O2 too.
// A `fresh` tile starts from 0; `next` is the tile of C taken after this one,
// fetched into cache while this one runs.
template <class L>
ZU_AVX2 __attribute__((noinline)) void micro(std::size_t depth, const typename L::E* ap,
                                             const typename L::E* bp, typename L::E* c,
                                             std::size_t ldc, bool fresh,
                                             const typename L::E* next) {
  using V = typename L::V;
  constexpr std::size_t w = L::w;
  for (std::size_t r = 0; r < kRows; ++r)
    _mm_prefetch(reinterpret_cast<const char*>(next + r * ldc), _MM_HINT_T0);
  V c00, c01, c10, c11, c20, c21, c30, c31, c40, c41, c50, c51;
  if (fresh) {
    c00 = c01 = c10 = c11 = c20 = c21 = c30 = c31 = c40 = c41 = c50 = c51 = L::zero();
  } else {
    c00 = L::load(c), c01 = L::load(c + w);
    c10 = L::load(c + ldc), c11 = L::load(c + ldc + w);
    c20 = L::load(c + 2 * ldc), c21 = L::load(c + 2 * ldc + w);
    c30 = L::load(c + 3 * ldc), c31 = L::load(c + 3 * ldc + w);
    c40 = L::load(c + 4 * ldc), c41 = L::load(c + 4 * ldc + w);
    c50 = L::load(c + 5 * ldc), c51 = L::load(c + 5 * ldc + w);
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
  L::store(c, L::settle(c00)), L::store(c + w, L::settle(c01));
  L::store(c + ldc, L::settle(c10)), L::store(c + ldc + w, L::settle(c11));
  L::store(c + 2 * ldc, L::settle(c20)), L::store(c + 2 * ldc + w, L::settle(c21));
  L::store(c + 3 * ldc, L::settle(c30)), L::store(c + 3 * ldc + w, L::settle(c31));
  L::store(c + 4 * ldc, L::settle(c40)), L::store(c + 4 * ldc + w, L::settle(c41));
  L::store(c + 5 * ldc, L::settle(c50)), L::store(c + 5 * ldc + w, L::settle(c51));
}

// A tile cut by the bottom or right edge of C runs on a full copy; the
// packed operands are zero beyond the edge, and only `rows` x `cols` of the
// copy are stored back.
template <class L>
ZU_AVX2 void edge(std::size_t depth, const typename L::E* ap, const typename L::E* bp,
                  typename L::E* c, std::size_t ldc, std::size_t rows, std::size_t cols,
                  bool fresh) {
  using E = typename L::E;
  constexpr std::size_t nr = 2 * L::w;
  E t[kRows * nr] = {};
  if (!fresh)
    for (std::size_t r = 0; r < rows; ++r) std::copy(c + r * ldc, c + r * ldc + cols, t + r * nr);
  micro<L>(depth, ap, bp, t, nr, fresh, t);
  for (std::size_t r = 0; r < rows; ++r) std::copy(t + r * nr, t + r * nr + cols, c + r * ldc);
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
              edge<L>(depth, at, bt, ct, m, rows, cols, fresh);
              continue;
            }
            // The next tile down, or the top of the next panel.
            const E* next = ir + 2 * kRows <= height ? ct + kRows * m
                            : jr + nr < width        ? c + ic * m + jc + jr + nr
                                                     : ct;
            micro<L>(depth, at, bt, ct, m, fresh, next);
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
