// The AVX2/FMA kernel of the product. Its functions are compiled for AVX2
// and FMA by their own attribute, so the file builds for any x86-64; they
// run only where has_avx2_fma().
#include "product.h"

#ifdef ZU_PRODUCT_AVX2

#include <immintrin.h>

#include <algorithm>

#include "detail.h"

namespace zu::detail {

namespace {

#define ZU_AVX2 __attribute__((target("avx2,fma")))

// The kernel below works on any element type through these: one register of
// lanes, and the product's term as the processor's own fused multiply-add
// (for int a wrapping multiply and add), which rounds exactly as the portable
// kernel's term does.
struct lanes_float {
  using E = float;
  using V = __m256;
  static constexpr std::size_t w = 8;
  ZU_AVX2 static V zero() { return _mm256_setzero_ps(); }
  ZU_AVX2 static V load(const E* p) { return _mm256_loadu_ps(p); }
  ZU_AVX2 static void store(E* p, V v) { _mm256_storeu_ps(p, v); }
  ZU_AVX2 static V splat(E x) { return _mm256_set1_ps(x); }
  ZU_AVX2 static V term(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
};

struct lanes_double {
  using E = double;
  using V = __m256d;
  static constexpr std::size_t w = 4;
  ZU_AVX2 static V zero() { return _mm256_setzero_pd(); }
  ZU_AVX2 static V load(const E* p) { return _mm256_loadu_pd(p); }
  ZU_AVX2 static void store(E* p, V v) { _mm256_storeu_pd(p, v); }
  ZU_AVX2 static V splat(E x) { return _mm256_set1_pd(x); }
  ZU_AVX2 static V term(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
};

struct lanes_int {
  using E = int;
  using V = __m256i;
  static constexpr std::size_t w = 8;
  ZU_AVX2 static V zero() { return _mm256_setzero_si256(); }
  ZU_AVX2 static V load(const E* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
  ZU_AVX2 static void store(E* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
  ZU_AVX2 static V splat(E x) { return _mm256_set1_epi32(x); }
  ZU_AVX2 static V term(V a, V b, V c) { return _mm256_add_epi32(_mm256_mullo_epi32(a, b), c); }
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

// Tile sizes: a tile of kRows rows and two registers of columns is kept in
// registers; a packed block of B, kDepth rows by width_of<E> columns, stays
// in cache while every row tile of A passes over it. The block is kept at
// 64 KiB: larger ones are mapped and unmapped by the allocator on every
// product, and the page faults then cost more than the whole product.
constexpr std::size_t kRows = 6;
constexpr std::size_t kDepth = 256;
template <class E>
constexpr std::size_t width_of = 256 / sizeof(E);

// Adds the terms k0 .. k0 + depth - 1 to a tile of R rows of C. `bp` holds
// the B rows of those terms, two registers wide; `fresh` tiles start from 0.
template <class L, std::size_t R>
ZU_AVX2 void tile(std::size_t depth, const typename L::E* a, std::size_t lda,
                  const typename L::E* bp, typename L::E* c, std::size_t ldc, bool fresh) {
  typename L::V lo[R], hi[R];
  for (std::size_t r = 0; r < R; ++r) {
    lo[r] = fresh ? L::zero() : L::load(c + r * ldc);
    hi[r] = fresh ? L::zero() : L::load(c + r * ldc + L::w);
  }
  for (std::size_t k = 0; k < depth; ++k, bp += 2 * L::w) {
    const typename L::V b0 = L::load(bp);
    const typename L::V b1 = L::load(bp + L::w);
    for (std::size_t r = 0; r < R; ++r) {
      const typename L::V x = L::splat(a[r * lda + k]);
      lo[r] = L::term(x, b0, lo[r]);
      hi[r] = L::term(x, b1, hi[r]);
    }
  }
  for (std::size_t r = 0; r < R; ++r) {
    L::store(c + r * ldc, lo[r]);
    L::store(c + r * ldc + L::w, hi[r]);
  }
}

// A tile of R rows and `cols` columns; a narrow tile at the right edge runs
// on a full-width copy, since the lanes beyond `cols` are never stored.
template <class L, std::size_t R>
ZU_AVX2 void edge_tile(std::size_t depth, const typename L::E* a, std::size_t lda,
                       const typename L::E* bp, typename L::E* c, std::size_t ldc, std::size_t cols,
                       bool fresh) {
  constexpr std::size_t nr = 2 * L::w;
  if (cols == nr) return tile<L, R>(depth, a, lda, bp, c, ldc, fresh);
  typename L::E t[R * nr];
  for (std::size_t r = 0; r < R; ++r)
    for (std::size_t j = 0; j < nr; ++j)
      t[r * nr + j] = j < cols ? c[r * ldc + j] : typename L::E(0);
  tile<L, R>(depth, a, lda, bp, t, nr, fresh);
  for (std::size_t r = 0; r < R; ++r)
    for (std::size_t j = 0; j < cols; ++j) c[r * ldc + j] = t[r * nr + j];
}

template <class L>
ZU_AVX2 void rows_tile(std::size_t rows, std::size_t depth, const typename L::E* a, std::size_t lda,
                       const typename L::E* bp, typename L::E* c, std::size_t ldc, std::size_t cols,
                       bool fresh) {
  switch (rows) {
    case 6:
      return edge_tile<L, 6>(depth, a, lda, bp, c, ldc, cols, fresh);
    case 5:
      return edge_tile<L, 5>(depth, a, lda, bp, c, ldc, cols, fresh);
    case 4:
      return edge_tile<L, 4>(depth, a, lda, bp, c, ldc, cols, fresh);
    case 3:
      return edge_tile<L, 3>(depth, a, lda, bp, c, ldc, cols, fresh);
    case 2:
      return edge_tile<L, 2>(depth, a, lda, bp, c, ldc, cols, fresh);
    default:
      return edge_tile<L, 1>(depth, a, lda, bp, c, ldc, cols, fresh);
  }
}

// C += A B. The k range is cut into blocks that are taken in increasing
// order, and within a block every element of C receives its terms in
// increasing k, so each element sees exactly the sequence of fused terms of
// product_portable().
template <class L>
ZU_AVX2 void blocked(const typename L::E* a, const typename L::E* b, typename L::E* c,
                     std::size_t n, std::size_t p, std::size_t m, typename L::E* pack) {
  using E = typename L::E;
  constexpr std::size_t nr = 2 * L::w;
  constexpr std::size_t block = width_of<E>;
  for (std::size_t j0 = 0; j0 < m; j0 += block) {
    const std::size_t width = std::min(block, m - j0);
    const std::size_t panels = (width + nr - 1) / nr;
    for (std::size_t k0 = 0; k0 < p; k0 += kDepth) {
      const std::size_t depth = std::min(kDepth, p - k0);
      // Each panel holds nr columns of B, row after row, zero beyond m.
      for (std::size_t q = 0; q < panels; ++q) {
        E* dst = pack + q * depth * nr;
        for (std::size_t k = 0; k < depth; ++k) {
          const E* src = b + (k0 + k) * m + j0 + q * nr;
          const std::size_t cols = std::min(nr, width - q * nr);
          for (std::size_t j = 0; j < nr; ++j) dst[k * nr + j] = j < cols ? src[j] : E(0);
        }
      }
      for (std::size_t i0 = 0; i0 < n; i0 += kRows) {
        const std::size_t rows = std::min(kRows, n - i0);
        for (std::size_t q = 0; q < panels; ++q)
          rows_tile<L>(rows, depth, a + i0 * p + k0, p, pack + q * depth * nr,
                       c + i0 * m + j0 + q * nr, m, std::min(nr, width - q * nr), k0 == 0);
      }
    }
  }
}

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
  constexpr std::size_t nr = 2 * L::w;
  const std::size_t width = std::min(width_of<E>, (m + nr - 1) / nr * nr);
  buffer<E> pack(std::min(kDepth, p) * width, kMatrixNoMemory);
  blocked<L>(a, b, c, n, p, m, pack.get());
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

#endif  // ZU_PRODUCT_AVX2
