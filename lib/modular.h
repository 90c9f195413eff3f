// Internal: arithmetic modulo word primes below 2^28 and the elimination
// of rows of residues, shared by the exact ranks of every element type.

#ifndef ZUMATRIX_MODULAR_H
#define ZUMATRIX_MODULAR_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "detail.h"
#include "dispatch.h"
#include "intops.h"
#include "threads.h"

namespace zu::detail {

// The primes lie just below 2^28: a product of two residues is below 2^56,
// so an element can take 255 such products unreduced before 64 bits would
// overflow, and the modular reductions, the slow part, stay off the inner
// loop.
inline constexpr std::uint32_t kPrimeTop = 1u << 28;
inline constexpr int kLazySteps = 255;

// b^e modulo n, for b < n < 2^32.
std::uint64_t pow_mod(std::uint64_t b, std::uint32_t e, std::uint32_t n);

// The largest prime below p, for 3 < p <= kPrimeTop.
std::uint32_t prime_below(std::uint32_t p);

// The inverse of a modulo p, for 0 < a < p and p prime.
std::uint32_t inverse_mod(std::uint32_t a, std::uint32_t p);

// Below this much work (rows times columns) a split is not worth waking
// other threads for, nor is a thread's share smaller than kThreadRows rows.
inline constexpr std::size_t kThreadWork = std::size_t{1} << 17;
inline constexpr std::size_t kThreadRows = 16;

// f(first, count) over the rows [first, first + count) split into bands
// on up to thread_count() threads where the work is large enough. Every
// residue is exact, so the split changes no result.
template <class F>
void for_row_bands(std::size_t first, std::size_t count, std::size_t columns, const F& f) {
  const std::size_t parts = count * columns < kThreadWork
                                ? 1
                                : std::min<std::size_t>(thread_count(), count / kThreadRows);
  if (parts <= 1) {
    f(first, count);
    return;
  }
  auto band = [&](unsigned i) {
    const std::size_t a = count * i / parts, b = count * (i + 1) / parts;
    f(first + a, b - a);
  };
  on_threads(static_cast<unsigned>(parts), band);
}

// The count values at v sorted largest first and made running sums, so
// that v[k - 1] is the largest sum of any k of them: from the log2 norms of
// a matrix's lines, Hadamard's bound in bits for its minors of order k.
void largest_first_sums(double* v, std::size_t count);

// n rows of `width` residues, right-aligned in padded space as intops.h
// asks, with a pivot row of the same layout.
class mod_rows {
 public:
  // Out of memory: the exhausted-memory message.
  mod_rows(int n, int width);
  // Row i as laid out at first, whatever eliminate() exchanged since.
  std::uint64_t* row(int i) const;
  // The row pointers in their original order, for eliminate().
  std::uint64_t** reset();
  // The row pointers as eliminate() left them.
  std::uint64_t* const* current() const { return rows_.get(); }
  // The pivot row's space.
  std::uint64_t* pivot() const { return pivot_; }
  int width() const { return width_; }

 private:
  int n_, width_;
  std::size_t stride_;
  buffer<std::uint64_t> space_, pivot_space_;
  buffer<std::uint64_t*> rows_;
  std::uint64_t* first_;
  std::uint64_t* pivot_;
};

// Gaussian elimination modulo p of the n rows at rows, whose residues lie
// below p, in their first m columns: at each column in turn the first row
// from the rank on that is nonzero there becomes the next pivot row
// (exchanged into place, and order[] with it when given), and the rows
// after it lose that column. The updates span all w.width() columns, and
// leave the rows from the rank on reduced below p in columns m and on.
// Returns the rank of the first m columns modulo p.
int eliminate(std::uint64_t** rows, int n, int m, const mod_rows& w, const modulus& mod,
              const int_kernels& k, int* order);

// The determinant modulo p of the n x n matrix in the first n columns of
// the rows, by eliminate() over all of them (order its room for n ints):
// the product of the pivots, negated for an odd exchange of rows, or 0
// where it is singular modulo p. The rows are left as eliminate() leaves
// them: the pivots' rows in order, their elements unreduced.
std::uint32_t det_mod(std::uint64_t** rows, int n, const mod_rows& w, const modulus& mod,
                      const int_kernels& k, work_vector<int>& order);

}  // namespace zu::detail

#endif  // ZUMATRIX_MODULAR_H
