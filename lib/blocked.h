// Internal: the blocked driver of the product, written once for every
// instruction set's micro-kernel. Included by the files of the kernels.
//
// A kernel K (its lane traits) gives the element type E, its tile (mr rows
// by nr columns of C in registers), its blocking (kc terms per pass, mc
// rows of A and nc columns of B packed at a time) and two functions compiled
// for its instruction set:
//   K::pack_a(a, lda, height, depth, dst): height x depth of A into panels
//     of mr rows, k after k, zero below `height`;
//   K::tile<Cut, Mode>(depth, ap, bp, c, ldc, next, rows, cols): one tile
//     of C from the packed panels, `rows` x `cols` of it (the rest masked)
//     where Cut; `next` is the tile that follows, to fetch into cache
//     meanwhile.
// The driver itself is plain C++: it only calls those, once per tile.

#ifndef ZUMATRIX_BLOCKED_H
#define ZUMATRIX_BLOCKED_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "pack.h"
#include "product.h"
#include "threads.h"

namespace zu::detail {

// What a tile does with C: starts from zero and adds the terms (the first
// pass of a product), starts from C and adds them, or starts from C and
// subtracts them (every pass of product_sub()).
enum class tile_mode { fresh, add, sub };

// The lanes of one instruction set for element type E, of its three.
template <class E, class Float, class Double, class Int>
using lanes_by_type =
    std::conditional_t<std::is_same_v<E, float>, Float,
                       std::conditional_t<std::is_same_v<E, double>, Double, Int>>;

// One tile through the micro-kernel of its mode.
template <class K, bool Cut>
void tile(std::size_t depth, const typename K::E* ap, const typename K::E* bp, typename K::E* c,
          std::size_t ldc, tile_mode mode, const typename K::E* next, std::size_t rows,
          std::size_t cols) {
  switch (mode) {
    case tile_mode::fresh:
      return K::template tile<Cut, tile_mode::fresh>(depth, ap, bp, c, ldc, next, rows, cols);
    case tile_mode::add:
      return K::template tile<Cut, tile_mode::add>(depth, ap, bp, c, ldc, next, rows, cols);
    case tile_mode::sub:
      return K::template tile<Cut, tile_mode::sub>(depth, ap, bp, c, ldc, next, rows, cols);
  }
}

// Rows k of a depth x width block of B (row stride ldb) into panels of nr
// columns, each k after k, the last one zero beyond `width`. Eight rows at
// a time go to each panel in turn, so that the writes run along a panel
// rather than jump from panel to panel (panels lie depth * nr apart, and
// such writes would fall in a few sets of the cache).
template <class E, std::size_t nr>
void pack_b(const E* b, std::size_t ldb, std::size_t depth, std::size_t width, E* dst) {
  const std::size_t full = width / nr, rest = width % nr;
  constexpr std::size_t kChunk = 8;
  for (std::size_t k0 = 0; k0 < depth; k0 += kChunk) {
    const std::size_t k1 = std::min(depth, k0 + kChunk);
    for (std::size_t q = 0; q < full; ++q)
      for (std::size_t k = k0; k < k1; ++k)
        std::memcpy(dst + q * depth * nr + k * nr, b + k * ldb + q * nr, nr * sizeof(E));
    if (rest > 0)
      for (std::size_t k = k0; k < k1; ++k) {
        E* d = dst + full * depth * nr + k * nr;
        std::memcpy(d, b + k * ldb + full * nr, rest * sizeof(E));
        std::fill(d + rest, d + nr, E(0));
      }
  }
}

// The size of the depth blocks: the k range cut into blocks of near-equal
// size of at most kc terms. It depends on p alone, so every part of a
// product split over threads takes the same passes.
template <class K>
std::size_t depth_step(std::size_t p) {
  const std::size_t blocks = (p + K::kc - 1) / K::kc;
  return (p + blocks - 1) / blocks;
}

// The packing space of one part: the block of A, then from a cache line on
// the block of B, both bounded by the blocking whatever the shape.
template <class K>
struct pack_sizes {
  std::size_t a_part, total;
  pack_sizes(std::size_t n, std::size_t p, std::size_t m) {
    using E = typename K::E;
    constexpr std::size_t line = 64 / sizeof(E);
    const std::size_t depth = depth_step<K>(p);
    const std::size_t height = std::min(K::mc, (n + K::mr - 1) / K::mr * K::mr);
    const std::size_t width = std::min(K::nc, (m + K::nr - 1) / K::nr * K::nr);
    a_part = (height * depth + line - 1) / line * line;
    total = a_part + depth * width;
  }
};

// The job's terms added to (or subtracted from) C, blocked for the caches:
// a packed block of B (depth x width) stays in the shared cache, a packed
// block of A (height x depth) in the core's own, and one panel of B in the
// nearest while the tiles of the A block pass over it. The depth blocks
// are taken in increasing order, each tile of C carried from one to the
// next, so every element of C receives its terms in increasing k.
template <class K>
void blocked(const product_job<typename K::E>& job, typename K::E* pa, typename K::E* pb) {
  using E = typename K::E;
  const std::size_t step = depth_step<K>(job.p);
  for (std::size_t jc = 0; jc < job.m; jc += K::nc) {
    const std::size_t width = std::min(K::nc, job.m - jc);
    for (std::size_t pc = 0; pc < job.p; pc += step) {
      const std::size_t depth = std::min(step, job.p - pc);
      const tile_mode mode = job.sub ? tile_mode::sub : pc == 0 ? tile_mode::fresh : tile_mode::add;
      pack_b<E, K::nr>(job.b + pc * job.ldb + jc, job.ldb, depth, width, pb);
      for (std::size_t ic = 0; ic < job.n; ic += K::mc) {
        const std::size_t height = std::min(K::mc, job.n - ic);
        K::pack_a(job.a + ic * job.lda + pc, job.lda, height, depth, pa);
        for (std::size_t jr = 0; jr < width; jr += K::nr) {
          const std::size_t cols = std::min(K::nr, width - jr);
          for (std::size_t ir = 0; ir < height; ir += K::mr) {
            const std::size_t rows = std::min(K::mr, height - ir);
            E* ct = job.c + (ic + ir) * job.ldc + jc + jr;
            // The next tile down, or the top of the next panel.
            const E* next = ir + 2 * K::mr <= height ? ct + K::mr * job.ldc
                            : jr + K::nr < width     ? job.c + ic * job.ldc + jc + jr + K::nr
                                                     : ct;
            const E* ap = pa + ir * depth;
            const E* bp = pb + jr * depth;
            if (rows == K::mr && cols == K::nr)
              tile<K, false>(depth, ap, bp, ct, job.ldc, mode, next, rows, cols);
            else
              tile<K, true>(depth, ap, bp, ct, job.ldc, mode, next, rows, cols);
          }
        }
      }
    }
  }
}

// K's tile and blocking, for the tests.
template <class K>
blocking blocking_of() {
  return {K::mr, K::nr, K::kc, K::mc, K::nc};
}

// One part of a product on the calling thread. Small ones pack on the
// stack: for them the heap's round trip would cost as much as the terms.
template <class K>
void blocked_part(const product_job<typename K::E>& job) {
  using E = typename K::E;
  const pack_sizes<K> size(job.n, job.p, job.m);
  constexpr std::size_t kSmall = 16384 / sizeof(E);
  if (size.total <= kSmall) {
    alignas(64) E space[kSmall];
    return blocked<K>(job, space, space + size.a_part);
  }
  const pack_space space(size.total * sizeof(E));
  E* const pa = static_cast<E*>(space.get());
  blocked<K>(job, pa, pa + size.a_part);
}

// How a product is cut over threads: `rows` x `cols` parts of C, each a
// whole number of tiles.
struct split {
  std::size_t rows, cols;
};

// At most `threads` parts, none below some two million terms (below that
// starting a thread costs more than it saves), shaped so that the largest
// part is least, counting the packing each part repeats.
split split_for(std::size_t n, std::size_t p, std::size_t m, std::size_t mr, std::size_t nr,
                unsigned threads);

// The kernel K on the job, over at most `threads` threads: each part of C
// packs its own blocks, so every element's terms come in increasing k on
// one thread, the same bits for any split.
template <class K>
void run_blocked(const product_job<typename K::E>& job, unsigned threads) {
  using E = typename K::E;
  if (job.n == 0 || job.m == 0) return;
  if (job.p == 0) {
    // No terms: a product is 0, a difference C itself.
    if (!job.sub)
      for (std::size_t i = 0; i < job.n; ++i)
        std::fill(job.c + i * job.ldc, job.c + i * job.ldc + job.m, E(0));
    return;
  }
  const split s = split_for(job.n, job.p, job.m, K::mr, K::nr, threads);
  if (s.rows * s.cols <= 1) return blocked_part<K>(job);
  const std::size_t tiles_down = (job.n + K::mr - 1) / K::mr;
  const std::size_t tiles_across = (job.m + K::nr - 1) / K::nr;
  auto part = [&](unsigned i) {
    const std::size_t r = i / s.cols, q = i % s.cols;
    const std::size_t i0 = std::min(job.n, r * tiles_down / s.rows * K::mr);
    const std::size_t i1 = std::min(job.n, (r + 1) * tiles_down / s.rows * K::mr);
    const std::size_t j0 = std::min(job.m, q * tiles_across / s.cols * K::nr);
    const std::size_t j1 = std::min(job.m, (q + 1) * tiles_across / s.cols * K::nr);
    if (i0 == i1 || j0 == j1) return;
    product_job<E> mine = job;
    mine.a += i0 * job.lda;
    mine.b += j0;
    mine.c += i0 * job.ldc + j0;
    mine.n = i1 - i0;
    mine.m = j1 - j0;
    blocked_part<K>(mine);
  };
  on_threads(static_cast<unsigned>(s.rows * s.cols), part);
}

}  // namespace zu::detail

#endif  // ZUMATRIX_BLOCKED_H
