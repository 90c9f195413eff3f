// Internal: integers of any size, just what the int rows of the reduction
// need once they outgrow int. A magnitude is a run of little-endian 64-bit
// limbs, given by its first limb and its length; a length is canonical when
// the limb below it is not zero, so zero has length 0. Every function takes
// and gives canonical lengths, and writes only where it says. A signed value
// carries its sign on its length (see combination()).

#ifndef ZUMATRIX_WIDEINT_H
#define ZUMATRIX_WIDEINT_H

#include <cstddef>
#include <cstdint>

#include "detail.h"

namespace zu::detail {

using limb = std::uint64_t;

// The canonical length of the n limbs at a.
int trimmed(const limb* a, int n);
// -1, 0 or 1 as a < b, a == b or a > b.
int compare(const limb* a, int na, const limb* b, int nb);
// The number of significant bits, 0 for zero.
std::size_t bits(const limb* a, int n);
// The number of trailing zero bits; requires a != 0.
std::size_t trailing(const limb* a, int n);
// a = a / 2^s rounded down, in place; returns the new length.
int shift_right(limb* a, int n, std::size_t s);
// a = a * 2^s in place, a having room for n + s / 64 + 1 limbs.
int shift_left(limb* a, int n, std::size_t s);
// a -= b in place; requires a >= b.
int subtract(limb* a, int na, const limb* b, int nb);
// r = a * b, r having room for na + nb limbs and overlapping neither.
int multiply(const limb* a, int na, const limb* b, int nb, limb* r);
// r = a f + b g for signed values: each length's sign is its value's. r has
// room for n limbs, n being at least one more than each product's na + nf
// and nb + ng, and overlaps none of the operands. Returns r's signed length.
int combination(const limb* a, int la, const limb* f, int lf, const limb* b, int lb, const limb* g,
                int lg, limb* r, int n);
// g = gcd(a, b) of nonzero magnitudes, g having room for max(na, nb) + 1
// limbs; wa and wb are scratch of max(na, nb) + 2 limbs each.
int gcd(const limb* a, int na, const limb* b, int nb, limb* g, limb* wa, limb* wb);

// A nonzero divisor prepared for exact division: its odd part and that
// part's inverse modulo 2^64.
struct divisor {
  work_vector<limb> odd;
  int n = 0;
  std::size_t twos = 0;
  limb inverse = 0;
  // Prepares d, of nd > 0 limbs.
  void set(const limb* d, int nd);
};

// Whether d divides the nonzero a, and then q = a / d with its length in nq
// (else q holds no result). q has room for na limbs and overlaps not a.
// The quotient is found from the low limbs up, without trial division.
bool divide(const limb* a, int na, const divisor& d, limb* q, int& nq);

}  // namespace zu::detail

#endif  // ZUMATRIX_WIDEINT_H
