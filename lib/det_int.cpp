#include "det_int.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "detail.h"

namespace zu::detail {

namespace {

// The number of trailing zero bits of x, which is not 0.
int ctz(std::uint32_t x) {
  int n = 0;
  while ((x & 1u) == 0) {
    x >>= 1;
    ++n;
  }
  return n;
}

}  // namespace

// Elimination over the integers modulo 2^32. A pivot with the fewest
// factors of two divides (modulo 2^32) every element below it, so only row
// subtractions and exchanges are needed.
int det_mod32(const int* d, int n) {
  buffer<std::uint32_t> a(area(n, n), kMatrixNoMemory);
  for (std::size_t k = 0, e = area(n, n); k < e; ++k) a[k] = static_cast<std::uint32_t>(d[k]);
  auto at = [&](int i, int j) -> std::uint32_t& {
    return a[area(i, n) + static_cast<std::size_t>(j)];
  };
  std::uint32_t det = 1;
  for (int c = 0; c < n; ++c) {
    int p = -1, best = 32;
    for (int i = c; i < n; ++i)
      if (at(i, c) != 0 && ctz(at(i, c)) < best) {
        best = ctz(at(i, c));
        p = i;
      }
    if (p < 0) return 0;
    if (p != c) {
      for (int j = c; j < n; ++j) std::swap(at(p, j), at(c, j));
      det = 0u - det;
    }
    const std::uint32_t inv = odd_inverse(at(c, c) >> best);
    for (int i = c + 1; i < n; ++i) {
      if (at(i, c) == 0) continue;
      const std::uint32_t f = (at(i, c) >> best) * inv;
      for (int j = c; j < n; ++j) at(i, j) -= f * at(c, j);
    }
    det *= at(c, c);
  }
  return static_cast<int>(det);
}

}  // namespace zu::detail
