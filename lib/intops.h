// Internal: the element loops of the int rank's elimination modulo a prime
// (rank_int.cpp) and of the int determinant's elimination modulo 2^32
// (det_int.cpp), written with explicit vectors so that they are vectorised
// at every optimisation level, and run with AVX2 or AVX-512 where the
// processor has it. Residues are exact, so every variant gives the same
// values.

#ifndef ZUMATRIX_INTOPS_H
#define ZUMATRIX_INTOPS_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dispatch.h"

namespace zu::detail {

// Reduction modulo a prime p between 2^27 and 2^28 by the quotient
// estimated in double. For x below 2^64 the estimate is off by less than
// one, so a single correction brings the remainder into range; this is
// several times cheaper than a 64-bit division.
struct modulus {
  std::uint32_t p;
  double inv;
  explicit modulus(std::uint32_t q) : p(q), inv(1.0 / q) {}
  std::uint64_t operator()(std::uint64_t x) const {
    const auto q = static_cast<std::uint64_t>(static_cast<double>(x) * inv);
    auto r = static_cast<std::int64_t>(x - q * p);
    if (r < 0)
      r += p;
    else if (r >= p)
      r -= p;
    return static_cast<std::uint64_t>(r);
  }
};

// The rows the loops take lie right-aligned in padded space: before the
// first element of a row of m elements there are padded64(m) - m more
// (padded32(m) - m for rows of uint32_t) that the loops may overwrite, so
// that they run in whole vectors ending at the row's end. They may also
// overwrite a row's elements before column c + 1, which the eliminations
// no longer read.
inline std::size_t padded64(std::size_t m) { return (m + 7) / 8 * 8; }
inline std::size_t padded32(std::size_t m) { return (m + 15) / 16 * 16; }

// The bytes of a cache line, which padded rows start on, so that no vector
// of them straddles two lines.
inline constexpr std::size_t kLine = 64;

// The first element at or after p on a line boundary; p is from new[], a
// block of at least kLine / sizeof(T) elements beyond what is used.
template <class T>
T* on_line(T* p) {
  void* v = p;
  std::size_t space = kLine;
  return static_cast<T*>(std::align(kLine, 1, v, space));
}

// The loops of one instruction set; the tests call every variant through
// it.
struct int_kernels {
  // For each of the `count` rows r, whose r[c] is below p: where r[c] != 0,
  // r[j] += (p - r[c]) * pivot[j] for j in (c, m), unreduced; pivot[j] < p.
  void (*eliminate_mod)(std::uint64_t* const* rows, std::size_t count, std::size_t c, std::size_t m,
                        const std::uint64_t* pivot, std::uint32_t p);
  // r[j] = r[j] mod p for j in [from, m), for each of the `count` rows r.
  void (*reduce_mod)(std::uint64_t* const* rows, std::size_t count, std::size_t from, std::size_t m,
                     const modulus& mod);
  // pivot[j] = (b[j] mod p) * f mod p for j in [from, m); f < p.
  void (*scale_mod)(const std::uint64_t* b, std::uint64_t* pivot, std::size_t from, std::size_t m,
                    std::uint32_t f, const modulus& mod);
  // The determinant modulo 2^32 of the n x n matrix whose rows are at
  // rows (n >= 1), by elimination; exchanges the pointers.
  std::uint32_t (*det_mod32)(std::uint32_t** rows, std::size_t n);
};

// The loops of `i`; only where isa_supported(i).
const int_kernels& int_kernels_for(isa i);

// The loops of the active instruction set.
const int_kernels& int_kernels_active();

}  // namespace zu::detail

#endif  // ZUMATRIX_INTOPS_H
