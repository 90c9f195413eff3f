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

// det(B) modulo p: the product of the pivots, negated for an odd
// permutation of the rows, or 0 where B is singular modulo p.
u32 det_mod(u64** rows, int n, const mod_rows& w, const modulus& mod, const int_kernels& k,
            work_vector<int>& order) {
  for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
  if (eliminate(rows, n, n, w, mod, k, order.data()) < n) return 0;
  u64 v = 1;
  for (int i = 0; i < n; ++i) v = v * (rows[i][i] % mod.p) % mod.p;
  bool odd = false;
  for (int i = 0; i < n; ++i)
    while (order[static_cast<std::size_t>(i)] != i) {
      std::swap(order[static_cast<std::size_t>(i)],
                order[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])]);
      odd = !odd;
    }
  return static_cast<u32>(odd && v != 0 ? mod.p - v : v);
}

// x = x m + a for a little-endian magnitude in 32-bit limbs.
void mul_add(work_vector<u32>& x, u32 m, u32 a) {
  u64 carry = a;
  for (u32& l : x) {
    const u64 t = u64{l} * m + carry;
    l = static_cast<u32>(t);
    carry = t >> 32;
  }
  if (carry != 0) x.push_back(static_cast<u32>(carry));
}

int bits_of(const work_vector<u32>& x) {
  for (std::size_t i = x.size(); i-- > 0;)
    if (x[i] != 0) return static_cast<int>(32 * i) + bit_length(x[i]);
  return 0;
}

bool bit(const work_vector<u32>& x, int i) {
  return i >= 0 && static_cast<std::size_t>(i / 32) < x.size() &&
         ((x[static_cast<std::size_t>(i / 32)] >> (i % 32)) & 1u) != 0;
}

// |x| 2^e rounded to nearest in E, ties to even.
template <class E>
E rounded(const work_vector<u32>& x, long e, bool negative) {
  using lim = std::numeric_limits<E>;
  const int length = bits_of(x);
  if (length == 0) return E(0);
  const long top = length - 1 + e;
  const E sign = negative ? E(-1) : E(1);
  if (top > lim::max_exponent - 1) return sign * lim::infinity();
  long precision = lim::digits;
  if (top < lim::min_exponent - 1) precision -= lim::min_exponent - 1 - top;
  const long drop = std::max(0L, length - precision);
  u64 q = 0;
  for (long i = length - 1; i >= drop; --i) q = q << 1 | (bit(x, static_cast<int>(i)) ? 1 : 0);
  if (drop > 0) {
    bool sticky = false;
    for (long i = 0; i < drop - 1 && !sticky; ++i) sticky = bit(x, static_cast<int>(i));
    if (bit(x, static_cast<int>(drop - 1)) && (sticky || (q & 1u) != 0)) ++q;
  }
  return sign * std::ldexp(static_cast<E>(q), static_cast<int>(drop + e));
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
  work_vector<u32> primes, digits;
  double covered = 0;
  for (u32 p = kPrimeTop; covered <= need;) {
    p = prime_below(p);
    const pow2_table t(s.low, s.high, p);
    u64** rows = w.reset();
    fill(d, n, n, nullptr, &s, t, rows, 0, k);
    const u32 a = det_mod(rows, n, w, t.mod, k, order);
    // The mixed-radix digit: (a - the value so far) / (the primes so far).
    u64 so_far = 0, radix = 1;
    for (std::size_t j = digits.size(); j-- > 0;) so_far = (so_far * primes[j] + digits[j]) % p;
    for (u32 q : primes) radix = radix * (q % p) % p;
    digits.push_back(
        static_cast<u32>((a + p - so_far) % p * inverse_mod(static_cast<u32>(radix), p) % p));
    primes.push_back(p);
    covered += std::log2(static_cast<double>(p)) - 1e-9;
  }
  work_vector<u32> x{digits.back()}, product{1};
  for (std::size_t j = digits.size() - 1; j-- > 0;) mul_add(x, primes[j], digits[j]);
  for (u32 q : primes) mul_add(product, q, 0);
  // Above half the product the residue stands for x - product.
  work_vector<u32> twice = x;
  mul_add(twice, 2, 0);
  bool negative = false;
  for (std::size_t i = std::max(twice.size(), product.size()); i-- > 0;) {
    const u32 a = i < twice.size() ? twice[i] : 0, b = i < product.size() ? product[i] : 0;
    if (a != b) {
      negative = a > b;
      break;
    }
  }
  if (negative) {
    u64 borrow = 0;
    x.resize(product.size(), 0);
    for (std::size_t i = 0; i < product.size(); ++i) {
      const u64 t = u64{product[i]} - x[i] - borrow;
      x[i] = static_cast<u32>(t);
      borrow = (t >> 63) & 1u;
    }
  }
  long e = 0;
  for (int v : s.row_shift) e += v;
  for (int v : s.col_shift) e += v;
  out = rounded<E>(x, e, negative);
  return true;
}

template bool det_exact(const float*, int, int, float&);
template bool det_exact(const double*, int, int, double&);

}  // namespace zu::detail
