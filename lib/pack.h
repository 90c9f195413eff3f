// Internal: the packing space of the blocked product kernels.

#ifndef ZUMATRIX_PACK_H
#define ZUMATRIX_PACK_H

#include <cstddef>

namespace zu::detail {

// Packing space kept from one product to the next: a block taken from the
// heap per product often came back as fresh pages, the heap having been
// trimmed meanwhile, and faulting them in cost as much as the terms. A few
// blocks are kept, the last ones given back, so that the threads of one
// product and products that run side by side each find one; a product
// takes one when it is large enough. (Not a block per thread: thread_local
// objects with destructors are unsound on MinGW.)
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

}  // namespace zu::detail

#endif  // ZUMATRIX_PACK_H
