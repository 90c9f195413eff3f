// Internal: the kernels of the matrix product, for the library and its tests.

#ifndef ZUMATRIX_PRODUCT_H
#define ZUMATRIX_PRODUCT_H

#include <cstddef>

#include "dispatch.h"

namespace zu::detail {

// Every kernel forms A B in C, with A n x p, B p x m and C n x m, row-major
// at the given row strides, and gives every element of C the same sequence
// of terms: one fused multiply-add per k in increasing k (for int a
// multiply and an add that wrap), from 0 for a product and from C's own
// value, with the term negated, for product_sub(). So all kernels give the
// same bits, on any number of threads. Every NaN they store is the
// canonical quiet NaN, sign clear and payload zero
// (std::numeric_limits<E>::quiet_NaN()), since which NaN an operation gives
// differs between processors and compilers.

// One product's operands: C = A B, or C = C - A B when `sub`.
template <class E>
struct product_job {
  const E* a;
  std::size_t lda;
  const E* b;
  std::size_t ldb;
  E* c;
  std::size_t ldc;
  std::size_t n, p, m;
  bool sub;
};

// A kernel, splitting C over at most `threads` threads (the calling one
// among them); a product sets every element of C, whatever it holds.
template <class E>
using product_fn = void (*)(const product_job<E>& job, unsigned threads);

// C = A B with the kernel of the active instruction set (active_isa()) on
// thread_count() threads; A, B and C contiguous. Sets every element of C.
template <class E>
void product(const E* a, const E* b, E* c, std::size_t n, std::size_t p, std::size_t m);

// C = C - A B with row strides, as product(): each element of C, from its
// own value, takes c = fma(-a_ik, b_kj, c) for k = 0, 1, ... p - 1 (for int
// c - a_ik b_kj, wrapping); the trailing update of a blocked factorisation.
template <class E>
void product_sub(const E* a, std::size_t lda, const E* b, std::size_t ldb, E* c, std::size_t ldc,
                 std::size_t n, std::size_t p, std::size_t m);

// The kernel of instruction set `i`, for the tests that compare them all;
// only where isa_supported(i).
template <class E>
product_fn<E> product_kernel(isa i);

// The blocking of a kernel, in elements: tiles of rows x cols elements of C
// in registers; the k range in passes of at most `depth` terms; `height`
// rows of A and `width` columns of B packed at a time. The tests use these
// to reach every edge of the blocking; the portable kernel has none (all 1).
struct blocking {
  std::size_t rows, cols, depth, height, width;
};

// The blocking of the kernel of `i` for element type E.
template <class E>
blocking product_blocking(isa i);

// The kernels of the table, one file each: plain C++ for any processor,
// and where ZU_X86_KERNELS the blocked ones, only where isa_supported().
template <class E>
void product_portable(const product_job<E>& job, unsigned threads);
#ifdef ZU_X86_KERNELS
template <class E>
void product_avx2(const product_job<E>& job, unsigned threads);
template <class E>
void product_avx512(const product_job<E>& job, unsigned threads);
template <class E>
blocking blocking_avx2();
template <class E>
blocking blocking_avx512();
#endif

}  // namespace zu::detail

#endif  // ZUMATRIX_PRODUCT_H
