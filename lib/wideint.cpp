#include "wideint.h"

#include <algorithm>
#include <utility>

#include "detail.h"

namespace zu::detail {

void trim(limbs& a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
}

int compare(const limbs& a, const limbs& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t k = a.size(); k-- > 0;)
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  return 0;
}

limbs plus(const limbs& a, const limbs& b) {
  const limbs& l = a.size() >= b.size() ? a : b;
  const limbs& s = a.size() >= b.size() ? b : a;
  limbs r(l.size() + 1);
  std::uint64_t c = 0;
  for (std::size_t k = 0; k < l.size(); ++k) {
    c += static_cast<std::uint64_t>(l[k]) + (k < s.size() ? s[k] : 0u);
    r[k] = static_cast<std::uint32_t>(c);
    c >>= 32;
  }
  r[l.size()] = static_cast<std::uint32_t>(c);
  trim(r);
  return r;
}

void subtract(limbs& b, const limbs& a) {
  std::int64_t c = 0;
  for (std::size_t k = 0; k < b.size(); ++k) {
    c += static_cast<std::int64_t>(b[k]) - (k < a.size() ? static_cast<std::int64_t>(a[k]) : 0);
    b[k] = static_cast<std::uint32_t>(c);
    c = c < 0 ? -1 : 0;
  }
  trim(b);
}

limbs minus(limbs a, const limbs& b) {
  subtract(a, b);
  return a;
}

limbs times(const limbs& a, const limbs& b) {
  if (a.empty() || b.empty()) return {};
  limbs r(a.size() + b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint64_t c = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      c += static_cast<std::uint64_t>(a[i]) * b[j] + r[i + j];
      r[i + j] = static_cast<std::uint32_t>(c);
      c >>= 32;
    }
    r[i + b.size()] = static_cast<std::uint32_t>(c);
  }
  trim(r);
  return r;
}

std::size_t bits(const limbs& a) {
  if (a.empty()) return 0;
  std::size_t n = 32 * (a.size() - 1);
  for (std::uint32_t t = a.back(); t != 0; t >>= 1) ++n;
  return n;
}

std::size_t trailing(const limbs& a) {
  std::size_t n = 0, k = 0;
  while (a[k] == 0) {
    n += 32;
    ++k;
  }
  for (std::uint32_t t = a[k]; (t & 1u) == 0; t >>= 1) ++n;
  return n;
}

limbs shift_right(const limbs& a, std::size_t s) {
  const std::size_t q = s / 32, b = s % 32;
  if (q >= a.size()) return {};
  limbs r(a.size() - q);
  for (std::size_t k = 0; k < r.size(); ++k) {
    std::uint64_t w = a[k + q];
    if (k + q + 1 < a.size()) w |= static_cast<std::uint64_t>(a[k + q + 1]) << 32;
    r[k] = static_cast<std::uint32_t>(w >> b);
  }
  trim(r);
  return r;
}

limbs shift_left(const limbs& a, std::size_t s) {
  if (a.empty()) return {};
  const std::size_t q = s / 32, b = s % 32;
  limbs r(a.size() + q + 1);
  for (std::size_t k = 0; k < a.size(); ++k) {
    const std::uint64_t w = static_cast<std::uint64_t>(a[k]) << b;
    r[k + q] |= static_cast<std::uint32_t>(w);
    r[k + q + 1] |= static_cast<std::uint32_t>(w >> 32);
  }
  trim(r);
  return r;
}

void strip_twos(limbs& a) {
  const std::size_t s = trailing(a), q = s / 32, r = s % 32;
  if (s == 0) return;
  for (std::size_t k = 0; k + q < a.size(); ++k) {
    std::uint64_t w = a[k + q];
    if (k + q + 1 < a.size()) w |= static_cast<std::uint64_t>(a[k + q + 1]) << 32;
    a[k] = static_cast<std::uint32_t>(w >> r);
  }
  a.resize(a.size() - q);
  trim(a);
}

limbs gcd(limbs a, limbs b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const std::size_t z = std::min(trailing(a), trailing(b));
  strip_twos(a);
  strip_twos(b);
  for (;;) {
    if (compare(a, b) > 0) std::swap(a, b);
    subtract(b, a);
    if (b.empty()) break;
    strip_twos(b);
  }
  return shift_left(a, z);
}

bool divide(const limbs& a, const limbs& d, limbs& q) {
  const std::size_t z = trailing(d);
  if (a.empty()) {
    q.clear();
    return true;
  }
  if (trailing(a) < z) return false;
  limbs w = shift_right(a, z);
  const limbs e = shift_right(d, z);
  if (w.size() < e.size()) return false;
  const std::size_t qn = w.size() - e.size() + 1;
  w.push_back(0);
  q.assign(qn, 0);
  const std::uint32_t dinv = odd_inverse(e[0]);
  for (std::size_t k = 0; k < qn; ++k) {
    const std::uint32_t qk = w[k] * dinv;
    q[k] = qk;
    std::uint64_t carry = 0;
    std::int64_t borrow = 0;
    for (std::size_t j = k; j < w.size(); ++j) {
      const std::size_t i = j - k;
      if (i >= e.size() && carry == 0 && borrow == 0) break;
      const std::uint64_t p = (i < e.size() ? static_cast<std::uint64_t>(qk) * e[i] : 0) + carry;
      carry = p >> 32;
      const std::int64_t t = static_cast<std::int64_t>(w[j]) -
                             static_cast<std::int64_t>(static_cast<std::uint32_t>(p)) - borrow;
      w[j] = static_cast<std::uint32_t>(t);
      borrow = t < 0 ? 1 : 0;
    }
    if (carry != 0 || borrow != 0) return false;
  }
  for (std::uint32_t x : w)
    if (x != 0) return false;
  trim(q);
  return true;
}

big from(std::int64_t v) {
  big r;
  r.neg = v < 0;
  std::uint64_t u = r.neg ? 0u - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  for (; u != 0; u >>= 32) r.mag.push_back(static_cast<std::uint32_t>(u));
  return r;
}

big operator*(const big& a, const big& b) {
  big r;
  r.mag = times(a.mag, b.mag);
  r.neg = !r.mag.empty() && a.neg != b.neg;
  return r;
}

big operator+(const big& a, const big& b) {
  big r;
  if (a.neg == b.neg) {
    r.mag = plus(a.mag, b.mag);
    r.neg = a.neg;
  } else if (compare(a.mag, b.mag) >= 0) {
    r.mag = minus(a.mag, b.mag);
    r.neg = a.neg;
  } else {
    r.mag = minus(b.mag, a.mag);
    r.neg = b.neg;
  }
  if (r.mag.empty()) r.neg = false;
  return r;
}

bool fits_int(const big& a) {
  if (a.mag.size() > 1) return false;
  if (a.mag.empty()) return true;
  return a.mag[0] <= (a.neg ? 0x80000000u : 0x7fffffffu);
}

int to_int(const big& a) {
  const std::int64_t m = a.mag.empty() ? 0 : static_cast<std::int64_t>(a.mag[0]);
  return static_cast<int>(a.neg ? -m : m);
}

}  // namespace zu::detail
