// Internal: the packing space of the blocked product kernels.

#ifndef ZUMATRIX_PACK_H
#define ZUMATRIX_PACK_H

#include <cstddef>

namespace zu::detail {

// Packing space kept from one product to the next: a block taken from the
// heap per product often came back as fresh pages, the heap having been
// trimmed meanwhile, and faulting them in cost as much as the terms. At
// most thread_count() blocks are kept, as many as the parts of one product
// hold at once, the largest given back: blocked LU asks for many sizes,
// and keeping each would hold several times what one product needs. A
// part takes the smallest kept block that is large enough. (Not a block
// per thread: thread_local objects with destructors are unsound on MinGW.)
class pack_space {
 public:
  // At least `bytes`, aligned to 64 bytes so that no packed line straddles
  // two cache lines, and not zero-filled; out_of_memory() with the matrix
  // message when the heap refuses, on whichever thread asks.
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

// The bytes of the blocks kept now, for the tests.
std::size_t kept_pack_bytes();

}  // namespace zu::detail

#endif  // ZUMATRIX_PACK_H
