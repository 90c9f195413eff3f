// Internal: the kernels of the matrix product, for the library and its tests.

#ifndef ZUMATRIX_PRODUCT_H
#define ZUMATRIX_PRODUCT_H

#include <cstddef>

#include "dispatch.h"

namespace zu::detail {

// Every kernel forms A B in C, with A n x p, B p x m and C n x m, all
// row-major, and gives every element of C the same sequence of terms from
// 0: one fused multiply-add per k in increasing k (for int a multiply and an
// add that wrap). So all kernels give the same bits. Every NaN they store is
// the canonical quiet NaN, sign clear and payload zero
// (std::numeric_limits<E>::quiet_NaN()), since which NaN an operation gives
// differs between processors and compilers.

// The kernel of the active instruction set (active_isa()). It sets every
// element of C, whatever C holds on entry.
template <class E>
void product(const E* a, const E* b, E* c, std::size_t n, std::size_t p, std::size_t m);

// A kernel that sets every element of C.
template <class E>
using product_fn = void (*)(const E*, const E*, E*, std::size_t, std::size_t, std::size_t);

// The kernel of instruction set `i`, for the tests that compare them all;
// only where isa_supported(i).
template <class E>
product_fn<E> product_kernel(isa i);

// The kernel in plain C++, for any processor; it adds to C, zero on entry.
template <class E>
void product_portable(const E* a, const E* b, E* c, std::size_t n, std::size_t p, std::size_t m);

// The blocking of the AVX2 kernel, by element type: tiles of rows x cols
// elements of C in registers; the k range in passes of at most `depth`
// terms; `height` rows of A and `width` columns of B packed at a time. A
// packed panel of B (one line per k) and the block of A stay within the
// core's caches and the block of B within the shared cache. The tests use
// these to reach every edge of the blocking.
template <class E>
struct blocking {
  static constexpr std::size_t rows = 6;
  static constexpr std::size_t cols = 64 / sizeof(E);
  static constexpr std::size_t depth = 4096 / sizeof(E);
  static constexpr std::size_t height = 48;
  static constexpr std::size_t width = 4096 / sizeof(E);
};

#ifdef ZU_X86_KERNELS
// The blocked AVX2/FMA kernel; only where isa_supported(isa::avx2). Its first pass
// over C sets every element, whatever C holds on entry. Its packing space
// comes from the heap, one block kept for the next product; the matrix
// message when the heap refuses it.
template <class E>
void product_avx2(const E* a, const E* b, E* c, std::size_t n, std::size_t p, std::size_t m);
#endif

// Packing space for the AVX2 kernel, kept from one product to the next: a
// block taken from the heap per product often came back as fresh pages,
// the heap having been trimmed meanwhile, and faulting them in cost as much
// as the terms. One block is kept, the last one given back; a product takes
// it when it is large enough (the kernel's blocks bound it, whatever the
// shape, to some 4 MiB), and products that run beside it get blocks of
// their own. (Not a block per thread: thread_local objects with
// destructors are unsound on MinGW.)
class pack_space {
 public:
  // At least `bytes`, aligned to the cache line so that no packed row of B
  // (one line) straddles two, and not zero-filled; out_of_memory() with the
  // matrix message when the heap refuses.
  explicit pack_space(std::size_t bytes);
  pack_space(const pack_space&) = delete;
  pack_space& operator=(const pack_space&) = delete;
  // Gives the block back, to be kept for the next product.
  ~pack_space();

  // The space.
  void* get() const;

  struct block;

 private:
  block* b_;
};

}  // namespace zu::detail

#endif  // ZUMATRIX_PRODUCT_H
