// Exact bit patterns of the element types, and a random sequence that is
// the same on every platform (the standard distributions are not).

#ifndef ZUMATRIX_TESTS_BITS_H
#define ZUMATRIX_TESTS_BITS_H

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace bits {

// The unsigned integer as wide as E.
template <class E>
using bits_t = std::conditional_t<sizeof(E) == 8, std::uint64_t, std::uint32_t>;

// The bits of x.
template <class E>
bits_t<E> of(E x) {
  bits_t<E> u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// The E whose bits are u.
template <class E>
E from(bits_t<E> u) {
  E x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

// splitmix64.
struct rng {
  std::uint64_t s;
  // The next 64 bits.
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  // Uniform enough in [0, n) for picking among a few.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

}  // namespace bits

#endif  // ZUMATRIX_TESTS_BITS_H
