#include "wideint.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <utility>

#include "detail.h"

namespace zu::detail {

namespace {

// a b + c + d as lo + 2^64 hi, which cannot overflow 128 bits.
#ifdef __SIZEOF_INT128__
__extension__ using u128 = unsigned __int128;
inline limb mul_add(limb a, limb b, limb c, limb d, limb& hi) {
  const u128 t = static_cast<u128>(a) * b + c + d;
  hi = static_cast<limb>(t >> 64);
  return static_cast<limb>(t);
}
#else
inline limb mul_add(limb a, limb b, limb c, limb d, limb& hi) {
  const limb m = 0xffffffffu;
  const limb a0 = a & m, a1 = a >> 32, b0 = b & m, b1 = b >> 32;
  const limb p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const limb mid = (p00 >> 32) + (p01 & m) + (p10 & m);
  limb lo = (mid << 32) | (p00 & m);
  hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  lo += c;
  hi += lo < c ? 1 : 0;
  lo += d;
  hi += lo < d ? 1 : 0;
  return lo;
}
#endif

// The zero bits above and below the highest and lowest one of a nonzero x.
#if defined(__GNUC__) || defined(__clang__)
inline int high_zeros(limb x) { return __builtin_clzll(x); }
inline int low_zeros(limb x) { return __builtin_ctzll(x); }
#else
inline int high_zeros(limb x) {
  int n = 0;
  for (; (x >> 63) == 0; x <<= 1) ++n;
  return n;
}
inline int low_zeros(limb x) {
  int n = 0;
  for (; (x & 1) == 0; x >>= 1) ++n;
  return n;
}
#endif

// x - y - borrow, with the borrow out.
inline limb sub_borrow(limb x, limb y, limb& borrow) {
  const limb d = x - y - borrow;
  borrow = (x < y || (x == y && borrow != 0)) ? 1 : 0;
  return d;
}

// A sum of products column by column, in three limbs of two's complement
// (the top one signed), so that a column's products are added in registers
// and each limb of the result is stored once.
struct column_sum {
  limb l0 = 0, l1 = 0, l2 = 0;
  void add(limb x, limb y) {
    limb hi;
    const limb lo = mul_add(x, y, 0, 0, hi);
#ifdef __SIZEOF_INT128__
    // The low two limbs as one, which the compilers make one add-with-carry
    // chain.
    const u128 p = (static_cast<u128>(hi) << 64) | lo;
    const u128 s = ((static_cast<u128>(l1) << 64) | l0) + p;
    l2 += s < p ? 1 : 0;
    l0 = static_cast<limb>(s);
    l1 = static_cast<limb>(s >> 64);
#else
    l0 += lo;
    hi += l0 < lo ? 1 : 0;  // hi < 2^64 - 1, as x y < 2^128 - 2^65
    l1 += hi;
    l2 += l1 < hi ? 1 : 0;
#endif
  }
  void sub(limb x, limb y) {
    limb hi;
    const limb lo = mul_add(x, y, 0, 0, hi);
#ifdef __SIZEOF_INT128__
    const u128 p = (static_cast<u128>(hi) << 64) | lo;
    const u128 s = (static_cast<u128>(l1) << 64) | l0;
    l2 -= s < p ? 1 : 0;
    l0 = static_cast<limb>(s - p);
    l1 = static_cast<limb>((s - p) >> 64);
#else
    hi += l0 < lo ? 1 : 0;
    l0 -= lo;
    l2 -= l1 < hi ? 1 : 0;
    l1 -= hi;
#endif
  }
  // The lowest limb, which the sum then drops.
  limb next() {
    const limb r = l0;
    l0 = l1;
    l1 = l2;
    l2 = (l2 >> 63) != 0 ? ~limb{0} : 0;
    return r;
  }
};

// The products a_i b_j with i + j = k, of a of na limbs and b of nb.
template <class Op>
inline void column(const limb* a, int na, const limb* b, int nb, int k, Op op) {
  for (int i = std::max(0, k - nb + 1), e = std::min(k, na - 1); i <= e; ++i) op(a[i], b[k - i]);
}

// r -= q y modulo 2^(64 n), y having ny <= n limbs.
void sub_multiple(limb* r, int n, const limb* y, int ny, limb q) {
  limb c = 0;
  for (int k = 0; k < n; ++k) {
    limb hi;
    const limb lo = mul_add(q, k < ny ? y[k] : 0, c, 0, hi);
    const limb x = r[k];
    r[k] = x - lo;
    c = hi + (x < lo ? 1 : 0);
  }
}

// r = -r modulo 2^(64 n). The carry of the + 1 stops at the lowest nonzero
// limb, which is negated; the limbs above it are only complemented.
void negate(limb* r, int n) {
  int k = 0;
  while (k < n && r[k] == 0) ++k;
  if (k == n) return;
  r[k] = ~r[k] + 1;
  for (++k; k < n; ++k) r[k] = ~r[k];
}

// The inverse of an odd u modulo 2^64 (Newton's iteration doubles the
// number of correct low bits; u is its own inverse modulo 8).
limb odd_inverse(limb u) {
  limb x = u;
  for (int k = 0; k < 5; ++k) x *= 2 - u * x;
  return x;
}

// The 62 bits of a from bit s on.
std::int64_t window(const limb* a, int n, std::size_t s) {
  const std::size_t q = s / 64, b = s % 64;
  if (q >= static_cast<std::size_t>(n)) return 0;
  limb v = a[q] >> b;
  if (b != 0 && q + 1 < static_cast<std::size_t>(n)) v |= a[q + 1] << (64 - b);
  return static_cast<std::int64_t>(v & ((limb{1} << 62) - 1));
}

int strip_twos(limb* a, int n) { return n == 0 ? 0 : shift_right(a, n, trailing(a, n)); }

// x = p x - q y and y = r y - s x, or with the roles of the terms swapped
// where `swap` says which of each pair is subtracted, over n limbs: one step
// of Lehmer's cofactors, whose results are known to be nonnegative.
void cofactor_step(limb* x, limb* y, int n, std::int64_t A, std::int64_t B, std::int64_t C,
                   std::int64_t D) {
  // Cofactors alternate in sign: A and B differ, C and D differ.
  const bool a_pos = A >= 0 && B <= 0;
  const limb pa = static_cast<limb>(A < 0 ? -A : A), pb = static_cast<limb>(B < 0 ? -B : B);
  const limb pc = static_cast<limb>(C < 0 ? -C : C), pd = static_cast<limb>(D < 0 ? -D : D);
  limb c1 = 0, c2 = 0, c3 = 0, c4 = 0, b1 = 0, b2 = 0;
  for (int k = 0; k < n; ++k) {
    const limb xv = x[k], yv = y[k];
    const limb ax = mul_add(pa, xv, c1, 0, c1), by = mul_add(pb, yv, c2, 0, c2);
    const limb cx = mul_add(pc, xv, c3, 0, c3), dy = mul_add(pd, yv, c4, 0, c4);
    x[k] = a_pos ? sub_borrow(ax, by, b1) : sub_borrow(by, ax, b1);
    y[k] = a_pos ? sub_borrow(dy, cx, b2) : sub_borrow(cx, dy, b2);
  }
}

// gcd of odd x >= y > 0, in place in the buffers of x and y (each of room
// for two limbs more than x); returns its length, the result in x. Lehmer's
// steps on the leading 62 bits while the lengths are close; while x is
// longer by more than 32 bits, a step that cancels x's low limb with a
// multiple of y and shifts it out. The gcd being odd, factors of 2 may be
// dropped at every step.
int odd_gcd(limb*& x, int nx, limb*& y, int ny) {
  for (;;) {
    if (ny == 0) return nx;
    if (nx == 1) {
      x[0] = std::gcd(x[0], y[0]);
      return 1;
    }
    const std::size_t bx = bits(x, nx), by = bits(y, ny);
    if (bx > by + 32) {
      const limb q = x[0] * odd_inverse(y[0]);
      // One limb to spare, so that the sign of the difference is its top bit.
      const int n = std::max(nx, ny + 1) + 1;
      std::fill(x + nx, x + n, 0);
      sub_multiple(x, n, y, ny, q);
      if ((x[n - 1] >> 63) != 0) negate(x, n);
      nx = strip_twos(x, trimmed(x, n));
    } else {
      const std::size_t s = bx - 62;
      std::int64_t xh = window(x, nx, s), yh = window(y, ny, s);
      std::int64_t A = 1, B = 0, C = 0, D = 1;
      while (yh + C != 0 && yh + D != 0) {
        const std::int64_t q = (xh + A) / (yh + C);
        if (q != (xh + B) / (yh + D)) break;
        std::int64_t t = A - q * C;
        A = C;
        C = t;
        t = B - q * D;
        B = D;
        D = t;
        t = xh - q * yh;
        xh = yh;
        yh = t;
      }
      if (B == 0) {
        // No quotient was certain: x - y, which takes at least a bit off.
        nx = strip_twos(x, subtract(x, nx, y, ny));
      } else {
        std::fill(y + ny, y + nx, 0);
        cofactor_step(x, y, nx, A, B, C, D);
        const int n = nx;
        nx = strip_twos(x, trimmed(x, n));
        ny = strip_twos(y, trimmed(y, n));
      }
    }
    if (compare(x, nx, y, ny) < 0) {
      std::swap(x, y);
      std::swap(nx, ny);
    }
  }
}

}  // namespace

int trimmed(const limb* a, int n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

int compare(const limb* a, int na, const limb* b, int nb) {
  if (na != nb) return na < nb ? -1 : 1;
  for (int k = na; k-- > 0;)
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  return 0;
}

std::size_t bits(const limb* a, int n) {
  if (n == 0) return 0;
  return 64 * static_cast<std::size_t>(n) - static_cast<std::size_t>(high_zeros(a[n - 1]));
}

std::size_t trailing(const limb* a, int n) {
  std::size_t r = 0;
  int k = 0;
  for (; k < n && a[k] == 0; ++k) r += 64;
  return r + static_cast<std::size_t>(low_zeros(a[k]));
}

int shift_right(limb* a, int n, std::size_t s) {
  if (s == 0) return n;
  const std::size_t q = s / 64, b = s % 64;
  if (q >= static_cast<std::size_t>(n)) return 0;
  const int m = n - static_cast<int>(q);
  for (int k = 0; k < m; ++k) {
    const std::size_t j = static_cast<std::size_t>(k) + q;
    limb v = a[j] >> b;
    if (b != 0 && j + 1 < static_cast<std::size_t>(n)) v |= a[j + 1] << (64 - b);
    a[k] = v;
  }
  return trimmed(a, m);
}

int shift_left(limb* a, int n, std::size_t s) {
  if (n == 0) return 0;
  const int q = static_cast<int>(s / 64);
  const std::size_t b = s % 64;
  a[n + q] = 0;
  for (int k = n - 1; k >= 0; --k) {
    const limb x = a[k];
    if (b == 0) {
      a[k + q] = x;
    } else {
      a[k + q + 1] |= x >> (64 - b);
      a[k + q] = x << b;
    }
  }
  std::fill(a, a + q, 0);
  return trimmed(a, n + q + 1);
}

int subtract(limb* a, int na, const limb* b, int nb) {
  limb borrow = 0;
  for (int k = 0; k < na; ++k) a[k] = sub_borrow(a[k], k < nb ? b[k] : 0, borrow);
  return trimmed(a, na);
}

int multiply(const limb* a, int na, const limb* b, int nb, limb* r) {
  if (na == 0 || nb == 0) return 0;
  column_sum sum;
  const auto add = [&](limb x, limb y) { sum.add(x, y); };
  for (int k = 0; k < na + nb; ++k) {
    column(a, na, b, nb, k, add);
    r[k] = sum.next();
  }
  return trimmed(r, na + nb);
}

// Both products are summed column by column in one pass, the second
// subtracted when the signs differ; the sum comes out in two's complement.
int combination(const limb* a, int la, const limb* f, int lf, const limb* b, int lb, const limb* g,
                int lg, limb* r, int n) {
  int na = std::abs(la), nf = std::abs(lf), nb = std::abs(lb), ng = std::abs(lg);
  bool neg = (la < 0) != (lf < 0);
  const bool neg2 = (lb < 0) != (lg < 0);
  if (na == 0 || nf == 0) {
    na = nf = 0;
    neg = neg2;
  }
  if (nb == 0 || ng == 0) nb = ng = 0;
  const bool minus = neg != neg2;
  // One column more than the longer product holds the carry or the sign.
  const int m = std::min(std::max(na + nf, nb + ng) + 1, n);
  column_sum sum;
  const auto add = [&](limb x, limb y) { sum.add(x, y); };
  const auto sub = [&](limb x, limb y) { sum.sub(x, y); };
  for (int k = 0; k < m; ++k) {
    column(a, na, f, nf, k, add);
    if (minus)
      column(b, nb, g, ng, k, sub);
    else
      column(b, nb, g, ng, k, add);
    r[k] = sum.next();
  }
  if (m > 0 && (r[m - 1] >> 63) != 0) {
    negate(r, m);
    neg = !neg;
  }
  const int t = trimmed(r, m);
  return neg ? -t : t;
}

int gcd(const limb* a, int na, const limb* b, int nb, limb* g, limb* wa, limb* wb) {
  if (na == 1 && nb == 1) {
    g[0] = std::gcd(a[0], b[0]);
    return 1;
  }
  const int n = std::max(na, nb) + 2;
  std::copy(a, a + na, wa);
  std::fill(wa + na, wa + n, 0);
  std::copy(b, b + nb, wb);
  std::fill(wb + nb, wb + n, 0);
  const std::size_t z = std::min(trailing(wa, na), trailing(wb, nb));
  na = strip_twos(wa, na);
  nb = strip_twos(wb, nb);
  limb* x = wa;
  limb* y = wb;
  if (compare(x, na, y, nb) < 0) {
    std::swap(x, y);
    std::swap(na, nb);
  }
  const int ng = odd_gcd(x, na, y, nb);
  std::copy(x, x + ng, g);
  return shift_left(g, ng, z);
}

void divisor::set(const limb* d, int nd) {
  odd.assign(d, d + nd);
  twos = trailing(d, nd);
  n = shift_right(odd.data(), nd, twos);
  inverse = odd_inverse(odd[0]);
}

// Column by column from the low limb up: the sum of the products of d with
// the quotient's limbs so far must match the dividend's limb, which
// fixes the next quotient limb while there is one and is a test after.
bool divide(const limb* a, int na, const divisor& d, limb* q, int& nq) {
  if (trailing(a, na) < d.twos) return false;
  // The dividend's odd part, read limb by limb from a.
  const std::size_t zb = d.twos % 64;
  const int zq = static_cast<int>(d.twos / 64);
  const auto w = [&](int k) {
    const int j = k + zq;
    limb v = a[j] >> zb;
    if (zb != 0 && j + 1 < na) v |= a[j + 1] << (64 - zb);
    return v;
  };
  const int nw = static_cast<int>((bits(a, na) - d.twos + 63) / 64);
  if (nw < d.n) return false;
  const int qn = nw - d.n + 1;
  const limb* e = d.odd.data();
  column_sum sum;
  const auto add = [&](limb x, limb y) { sum.add(x, y); };
  for (int k = 0; k < nw; ++k) {
    column(q, std::min(k, qn), e, d.n, k, add);
    const limb wk = w(k);
    if (k < qn) {
      q[k] = (wk - sum.l0) * d.inverse;
      sum.add(q[k], e[0]);
    } else if (sum.l0 != wk) {
      return false;
    }
    sum.next();
  }
  if ((sum.l0 | sum.l1 | sum.l2) != 0) return false;
  nq = trimmed(q, qn);
  return true;
}

}  // namespace zu::detail
