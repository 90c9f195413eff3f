// Internal: the word primes of the int eliminations modulo a prime, and the
// inverse of a residue.

#ifndef ZUMATRIX_MODPRIME_H
#define ZUMATRIX_MODPRIME_H

#include <cstdint>

namespace zu::detail {

// The two largest primes below 2^28. A product of two residues is below
// 2^56, so an element can take kLazySteps such products unreduced before
// 64 bits would overflow; their product, above 2^56, holds every int as a
// symmetric residue.
inline constexpr std::uint32_t kWordPrimes[] = {268435399, 268435367};
inline constexpr int kLazySteps = 255;

// The inverse of a modulo p, for 0 < a < p coprime to p, by the extended
// Euclidean algorithm, whose few 32-bit divisions are cheaper than a power.
inline std::uint32_t inverse_mod(std::uint32_t a, std::uint32_t p) {
  std::int64_t t0 = 0, t1 = 1;
  std::uint32_t r0 = p, r1 = a;
  while (r1 != 0) {
    const std::uint32_t q = r0 / r1;
    const std::int64_t t = t0 - static_cast<std::int64_t>(q) * t1;
    t0 = t1;
    t1 = t;
    const std::uint32_t r = r0 - q * r1;
    r0 = r1;
    r1 = r;
  }
  return static_cast<std::uint32_t>(t0 < 0 ? t0 + p : t0);
}

}  // namespace zu::detail

#endif  // ZUMATRIX_MODPRIME_H
