// The exact determinant of a finite float or double matrix, rounded once:
// det(A) is det(B) 2^(the shifts) for the matrix of integers B of scaled.h,
// det(B) comes from its residues modulo enough word primes that their
// product exceeds twice Hadamard's bound (Garner's mixed radix, then the
// integer in 32-bit limbs), and the integer is rounded to nearest, ties to
// even, subnormals and overflow included.

#include "det_fp.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "crt.h"
#include "detail.h"
#include "modular.h"
#include "scaled.h"

namespace zu::detail {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// The largest number of bits of B's row a matrix may take in all before
// the exact determinant is not tried, counted from the bits alone: each
// row's span from its lowest set bit to its highest, and half the bits of
// n for its norm. A bound on Hadamard's; random full-precision rows exceed
// the budget within a few rows, so the count costs little.
template <class E>
bool within(const E* d, int n, double budget) {
  const double spread = 0.5 * bit_length(static_cast<std::uint64_t>(n)) + 1;
  double bits = 0;
  // The first row stands for the others (scaling a row changes no span),
  // so a full-precision matrix costs n elements here, not several rows.
  for (int i = 0; i < n && bits <= budget; ++i) {
    if (i == 1 && bits * n > budget) return false;
    int low = INT_MAX, high = INT_MIN;
    for (int j = 0; j < n; ++j) {
      const auto u = bits_of(d[area(i, n) + static_cast<std::size_t>(j)]);
      const int f = field_of<E>(u);
      const std::uint64_t mant = significand<E>(u, f);
      if (mant == 0) continue;
      const int e = exponent_of_field<E>(f);
      low = std::min(low, e + trailing_zeros(mant));
      high = std::max(high, e + bit_length(mant));
    }
    if (low == INT_MAX) return true;
    bits += high - low + spread;
  }
  return bits <= budget;
}

}  // namespace

template <class E>
bool det_exact(const E* d, int n, int max_primes, E& out) {
  const double budget = max_primes * 27.9;
  if (max_primes < INT_MAX && !within(d, n, budget)) return false;
  const scaling s(d, n, n);
  if (s.cap < n) {
    out = E(0);
    return true;
  }
  const double need = hadamard(d, n, n, s)(n) + 1;
  if (need > budget) return false;
  const int_kernels& k = int_kernels_active();
  mod_rows w(n, n);
  work_vector<int> order(static_cast<std::size_t>(n));
  work_vector<u32> residues;
  crt c;
  for (u32 p = kPrimeTop; c.bits() <= need;) {
    p = prime_below(p);
    const pow2_table t(s.low, s.high, p);
    u64** rows = w.reset();
    fill(d, n, n, nullptr, &s, t, rows, 0, k);
    residues.push_back(det_mod(rows, n, w, t.mod, k, order));
    c.add(p);
  }
  const big x = c.value(residues.data(), 1);
  long e = 0;
  for (int v : s.row_shift) e += v;
  for (int v : s.col_shift) e += v;
  out = rounded<E>(x.mag, e, x.neg);
  return true;
}

template bool det_exact(const float*, int, int, float&);
template bool det_exact(const double*, int, int, double&);

}  // namespace zu::detail
