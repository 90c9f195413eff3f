#include "crt.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "modular.h"
#include "scaled.h"

namespace zu::detail {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using limbs = work_vector<u32>;

// x = x m + a.
void mul_add(limbs& x, u32 m, u32 a) {
  u64 carry = a;
  for (u32& l : x) {
    const u64 t = u64{l} * m + carry;
    l = static_cast<u32>(t);
    carry = t >> 32;
  }
  if (carry != 0) x.push_back(static_cast<u32>(carry));
}

long bit_count(const limbs& x) {
  for (std::size_t i = x.size(); i-- > 0;)
    if (x[i] != 0) return static_cast<long>(32 * i) + bit_length(x[i]);
  return 0;
}

bool bit(const limbs& x, long i) {
  return i >= 0 && static_cast<std::size_t>(i / 32) < x.size() &&
         ((x[static_cast<std::size_t>(i / 32)] >> (i % 32)) & 1u) != 0;
}

int compare(const limbs& a, const limbs& b) {
  for (std::size_t i = std::max(a.size(), b.size()); i-- > 0;) {
    const u32 x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// a -= b, for a >= b.
void subtract(limbs& a, const limbs& b) {
  u64 borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const u64 t = u64{a[i]} - (i < b.size() ? b[i] : 0) - borrow;
    a[i] = static_cast<u32>(t);
    borrow = (t >> 63) & 1u;
  }
}

limbs shifted_left(const limbs& x, long s) {
  limbs r(x.size() + static_cast<std::size_t>(s / 32) + 1, 0);
  const auto w = static_cast<std::size_t>(s / 32);
  const int b = static_cast<int>(s % 32);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const u64 v = u64{x[i]} << b;
    r[i + w] |= static_cast<u32>(v);
    r[i + w + 1] |= static_cast<u32>(v >> 32);
  }
  return r;
}

void halve(limbs& x) {
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = (x[i] >> 1) | (i + 1 < x.size() ? x[i + 1] << 31 : 0);
}

// floor(n / d) for a quotient below 2^top, and whether it leaves a
// remainder: restoring division, a bit at a time, which for the few dozen
// bits of a rounded quotient costs less than anything cleverer.
u64 divide(limbs n, const limbs& d, int top, bool& rest) {
  limbs t = shifted_left(d, top - 1);
  u64 q = 0;
  for (int b = top - 1; b >= 0; --b, halve(t))
    if (compare(n, t) >= 0) {
      subtract(n, t);
      q |= u64{1} << b;
    }
  rest = bit_count(n) != 0;
  return q;
}

}  // namespace

// Row k of the table holds the products of the primes before each j < k
// modulo prime k, so that a digit is one dot product of the digits before
// it with that row: its terms, below 2^56, taken kLazySteps at a time
// before a reduction.
void crt::add(u32 p) {
  const std::size_t k = primes_.size();
  const std::size_t first = table_.size();
  table_.resize(first + k);
  u64 radix = 1;
  for (std::size_t j = 0; j < k; ++j) {
    table_[first + j] = static_cast<u32>(radix);
    radix = radix * (primes_[j] % p) % p;
  }
  primes_.push_back(p);
  inverses_.push_back(inverse_mod(static_cast<u32>(radix), p));
  if (product_.empty()) product_.push_back(1);
  mul_add(product_, p, 0);
  bits_ += std::log2(static_cast<double>(p)) - 1e-9;
}

big crt::value(const u32* r, std::size_t stride) const {
  const std::size_t count = primes_.size();
  digits_.resize(count);
  const u32* row = table_.data();
  for (std::size_t k = 0; k < count; row += k, ++k) {
    const u32 p = primes_[k];
    u64 so_far = 0;
    for (std::size_t j0 = 0; j0 < k; j0 += kLazySteps) {
      const std::size_t j1 = std::min(k, j0 + kLazySteps);
      u64 acc = 0;
      for (std::size_t j = j0; j < j1; ++j) acc += u64{digits_[j]} * row[j];
      so_far = (so_far + acc % p) % p;
    }
    digits_[k] = static_cast<u32>((r[k * stride] + p - so_far) % p * inverses_[k] % p);
  }
  big v;
  if (count == 0) return v;
  v.mag.push_back(digits_[count - 1]);
  for (std::size_t k = count - 1; k-- > 0;) mul_add(v.mag, primes_[k], digits_[k]);
  // Above half the product the residues stand for the value less it.
  limbs twice = v.mag;
  mul_add(twice, 2, 0);
  if (compare(twice, product_) > 0) {
    limbs m = product_;
    subtract(m, v.mag);
    v.mag = m;
    v.neg = true;
  }
  return v;
}

template <class E>
E rounded(const limbs& x, long e, bool negative) {
  using lim = std::numeric_limits<E>;
  const long length = bit_count(x);
  if (length == 0) return E(0);
  const long top = length - 1 + e;
  const E sign = negative ? E(-1) : E(1);
  if (top > lim::max_exponent - 1) return sign * lim::infinity();
  long precision = lim::digits;
  if (top < lim::min_exponent - 1) precision -= lim::min_exponent - 1 - top;
  const long drop = std::max(0L, length - precision);
  u64 q = 0;
  for (long i = length - 1; i >= drop; --i) q = q << 1 | (bit(x, i) ? 1 : 0);
  if (drop > 0) {
    bool sticky = false;
    for (long i = 0; i < drop - 1 && !sticky; ++i) sticky = bit(x, i);
    if (bit(x, drop - 1) && (sticky || (q & 1u) != 0)) ++q;
  }
  // Far below the subnormals the precision is negative and q is 0.
  if (q == 0) return sign * E(0);
  return sign * std::ldexp(static_cast<E>(q), static_cast<int>(std::max(drop + e, -10000L)));
}

// A quotient of lim::digits + 3 bits or so and a sticky bit below it round
// as the exact quotient does: the sticky bit lies under the rounding bit.
template <class E>
E quotient_rounded(const big& num, const big& den, long e) {
  const long ln = bit_count(num.mag), ld = bit_count(den.mag);
  if (ln == 0) return E(0);
  const long sh = ld - ln + std::numeric_limits<E>::digits + 3;
  bool rest = false;
  const u64 q = sh >= 0 ? divide(shifted_left(num.mag, sh), den.mag, 62, rest)
                        : divide(num.mag, shifted_left(den.mag, -sh), 62, rest);
  const u64 qs = q << 1 | (rest ? 1 : 0);
  const limbs x{static_cast<u32>(qs), static_cast<u32>(qs >> 32)};
  return rounded<E>(x, e - sh - 1, num.neg != den.neg);
}

int quotient_truncated(const big& num, const big& den, long e) {
  const long ln = bit_count(num.mag), ld = bit_count(den.mag);
  if (ln == 0) return 0;
  const bool neg = num.neg != den.neg;
  const long top = ln + e - ld;  // the quotient is below 2^(top + 1)
  if (top < -1) return 0;
  if (top > 32) return neg ? INT_MIN : INT_MAX;
  bool rest = false;
  const u64 q = e >= 0 ? divide(shifted_left(num.mag, e), den.mag, 34, rest)
                       : divide(num.mag, shifted_left(den.mag, -e), 34, rest);
  if (neg) return q > u64{1} << 31 ? INT_MIN : static_cast<int>(-static_cast<std::int64_t>(q));
  return q > static_cast<u64>(INT_MAX) ? INT_MAX : static_cast<int>(q);
}

template float rounded(const limbs&, long, bool);
template double rounded(const limbs&, long, bool);
template float quotient_rounded(const big&, const big&, long);
template double quotient_rounded(const big&, const big&, long);

}  // namespace zu::detail
