// Internal: integers rebuilt from their residues modulo distinct word
// primes (Garner's mixed radix), as magnitudes in 32-bit limbs with a sign,
// and their quotients rounded once: what the exact determinant and the
// exact solutions turn their residues into.

#ifndef ZUMATRIX_CRT_H
#define ZUMATRIX_CRT_H

#include <cstddef>
#include <cstdint>

#include "detail.h"

namespace zu::detail {

// A signed integer: a little-endian magnitude, zero limbs at the top
// allowed, and its sign (false for zero).
struct big {
  work_vector<std::uint32_t> mag;
  bool neg = false;
};

// The primes taken so far and, for each, the inverse of the product of the
// ones before it modulo it.
class crt {
 public:
  void add(std::uint32_t p);
  std::size_t size() const { return primes_.size(); }
  // A lower bound on log2 of the primes' product.
  double bits() const { return bits_; }
  // The integer of least magnitude (above -P/2, at most P/2, P the primes'
  // product) with residue r[k stride] modulo prime k for every k.
  big value(const std::uint32_t* r, std::size_t stride) const;

 private:
  work_vector<std::uint32_t> primes_, inverses_;
  work_vector<std::uint32_t> table_;    // row k: the primes' products before j < k, modulo prime k
  work_vector<std::uint32_t> product_;  // P
  mutable work_vector<std::uint32_t> digits_;
  double bits_ = 0;
};

// |x| 2^e rounded to nearest in E (float or double), ties to even, with
// subnormals and overflow, negated where `negative`.
template <class E>
E rounded(const work_vector<std::uint32_t>& x, long e, bool negative);

// num / den 2^e rounded to nearest in E, ties to even; den nonzero.
template <class E>
E quotient_rounded(const big& num, const big& den, long e);

// num / den 2^e truncated toward zero, saturating at int's range; den
// nonzero.
int quotient_truncated(const big& num, const big& den, long e);

}  // namespace zu::detail

#endif  // ZUMATRIX_CRT_H
