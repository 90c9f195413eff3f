// Internal: integers of any size, just what the int rows of the reduction
// need once they outgrow 64 bits. Every operation takes and gives canonical
// values (see each type); that is the precondition of each one, beside those
// it names.

#ifndef ZUMATRIX_WIDEINT_H
#define ZUMATRIX_WIDEINT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zu::detail {

// A magnitude: little-endian 32-bit limbs. Canonical when it has no leading
// zero limb, so zero is empty. Memory comes from the heap through
// std::vector; running out of it throws std::bad_alloc.
using limbs = std::vector<std::uint32_t>;

// Drops leading zero limbs, making a canonical.
void trim(limbs& a);
// -1, 0 or 1 as a < b, a == b or a > b.
int compare(const limbs& a, const limbs& b);
// a + b.
limbs plus(const limbs& a, const limbs& b);
// b -= a; requires b >= a.
void subtract(limbs& b, const limbs& a);
// a - b; requires a >= b.
limbs minus(limbs a, const limbs& b);
// a * b.
limbs times(const limbs& a, const limbs& b);
// The number of significant bits of a, 0 for zero.
std::size_t bits(const limbs& a);
// The number of trailing zero bits of a; requires a != 0.
std::size_t trailing(const limbs& a);
// a / 2^s, rounded down.
limbs shift_right(const limbs& a, std::size_t s);
// a * 2^s.
limbs shift_left(const limbs& a, std::size_t s);
// Divides a by its largest power of two, making it odd; requires a != 0.
void strip_twos(limbs& a);
// The greatest common divisor, by the binary algorithm; gcd(a, 0) = a, and
// gcd(0, 0) = 0.
limbs gcd(limbs a, limbs b);
// Whether d divides a, and then q = a / d (else q holds no result);
// requires d != 0. The quotient is found from the low limbs up by the
// inverse of d's odd part modulo 2^32, without trial division.
bool divide(const limbs& a, const limbs& d, limbs& q);

// A signed integer as sign and magnitude. Canonical when mag is, and zero
// is never negative.
struct big {
  bool neg = false;
  limbs mag;
};

// v as a big.
big from(std::int64_t v);
// a * b.
big operator*(const big& a, const big& b);
// a + b.
big operator+(const big& a, const big& b);
// Whether a lies in the range of int.
bool fits_int(const big& a);
// a as an int; requires fits_int(a).
int to_int(const big& a);

}  // namespace zu::detail

#endif  // ZUMATRIX_WIDEINT_H
