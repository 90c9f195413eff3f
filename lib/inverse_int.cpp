// The int inverse where it is a matrix of ints: a candidate from the
// inverses modulo two word primes, joined by the Chinese remainder theorem,
// then shown to be the inverse by A X = I in exact arithmetic.
#include "inverse_int.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "det_int.h"
#include "detail.h"
#include "intops.h"
#include "modular.h"
#include "product.h"

namespace zu::detail {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i64 = std::int64_t;

// Gauss-Jordan elimination modulo a prime on [A | I], n rows of 2n columns.
// The right half's columns are handed out as the pivots are found: step c's
// pivot row takes its unit in column n + c, where until then every row
// holds zero. So the live columns at step c are c to n + c, each step's
// eliminations run over n columns instead of 2n - c, and the right half
// ends as the inverse with its columns in the order of the pivots' rows.
// Every range handed to the loops of intops.h ends at a multiple of 8, so
// that their vectors start on a line boundary and at column 0 or later.
class elimination {
 public:
  // Rows of 2n residues from a line boundary on: 2n padded to a whole
  // vector is a width mod_rows lays out with no room before the rows.
  explicit elimination(int n)
      : n_(n),
        w_(n, static_cast<int>(padded64(2 * static_cast<std::size_t>(n)))),
        origin_(static_cast<std::size_t>(n), kWorkNoMemory) {}

  // det(A) modulo mod.p, or 0 where A is singular modulo p; where it is
  // not, the inverse modulo p is left for each().
  u32 run(const int* d, const modulus& mod, const int_kernels& k);

  // f(i, j, x) for each element x of the inverse modulo p, i and j from 0.
  template <class F>
  void each(F f) const {
    const auto n = static_cast<std::size_t>(n_);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t c = 0; c < n; ++c)
        f(static_cast<int>(i), origin_[c], static_cast<u32>(w_.current()[i][n + c]));
  }

 private:
  int n_;
  mod_rows w_;
  buffer<int> origin_;
};

// An element is reduced where it is read as a pivot or a factor, and every
// row every kLazySteps steps; in between it only accumulates the products
// of a factor and the reduced pivot row.
u32 elimination::run(const int* d, const modulus& mod, const int_kernels& k) {
  const auto n = static_cast<std::size_t>(n_);
  const u32 p = mod.p;
  u64** rows = w_.reset();
  // 9p > 2^31, so the offset makes every element nonnegative.
  const i64 offset = 9 * static_cast<i64>(p);
  for (std::size_t i = 0; i < n; ++i) {
    std::fill(rows[i], rows[i] + w_.width(), u64{0});
    origin_[i] = static_cast<int>(i);
    const int* e = d + i * n;
    for (std::size_t j = 0; j < n; ++j) rows[i][j] = static_cast<u64>(e[j] + offset);
  }
  k.reduce_mod(rows, n, 0, padded64(n), mod);
  u64* pivot = w_.pivot();
  u64 det = 1;
  int steps = 0;
  for (std::size_t c = 0; c < n; ++c) {
    const std::size_t m = padded64(n + c + 1);
    if (steps == kLazySteps) {
      k.reduce_mod(rows, n, c, m, mod);
      steps = 0;
    }
    std::size_t found = n;
    for (std::size_t i = 0; i < n; ++i) {
      rows[i][c] = mod(rows[i][c]);
      if (found == n && i >= c && rows[i][c] != 0) found = i;
    }
    if (found == n) return 0;
    if (found != c) {
      std::swap(rows[c], rows[found]);
      std::swap(origin_[c], origin_[found]);
      det = p - det;
    }
    u64* b = rows[c];
    det = det * b[c] % p;
    b[n + c] = 1;
    k.scale_mod(b, pivot, c + 1, m, inverse_mod(static_cast<u32>(b[c]), p), mod);
    std::copy(pivot + c + 1, pivot + m, b + c + 1);
    k.eliminate_mod(rows, c, c, m, pivot, p);
    k.eliminate_mod(rows + c + 1, n - c - 1, c, m, pivot, p);
    ++steps;
  }
  k.reduce_mod(rows, n, n, padded64(2 * n), mod);
  return static_cast<u32>(det);
}

// Into out the matrix of ints congruent to the inverse modulo both primes,
// the symmetric residues modulo their product, where det(A) is congruent
// to sign modulo each and every such residue lies within int.
bool candidate(const int* d, int n, int sign, int* out) {
  // The two largest primes below 2^28: their product, above 2^55, holds
  // every int as a symmetric residue.
  const u32 p1st = prime_below(kPrimeTop);
  const modulus m1(p1st), m2(prime_below(p1st));
  const int_kernels& k = int_kernels_active();
  elimination e(n);
  const auto det_is_sign = [&](u32 det, u32 p) { return det == (sign == 1 ? 1u : p - 1); };
  // A residue modulo the first prime fits in int until the second joins it.
  if (!det_is_sign(e.run(d, m1, k), m1.p)) return false;
  e.each([&](int i, int j, u32 x) {
    out[area(i, n) + static_cast<std::size_t>(j)] = static_cast<int>(x);
  });
  if (!det_is_sign(e.run(d, m2, k), m2.p)) return false;
  const u64 p1 = m1.p, p2 = m2.p, both = p1 * p2;
  const u64 f = inverse_mod(m1.p % m2.p, m2.p);
  bool fits = true;
  e.each([&](int i, int j, u32 x2) {
    int& o = out[area(i, n) + static_cast<std::size_t>(j)];
    const auto x1 = static_cast<u64>(o);
    const u64 x = x1 + p1 * ((x2 + p2 - x1 % p2) % p2 * f % p2);
    const i64 v = x > both / 2 ? static_cast<i64>(x) - static_cast<i64>(both) : static_cast<i64>(x);
    if (v < INT_MIN || v > INT_MAX)
      fits = false;
    else
      o = static_cast<int>(v);
  });
  return fits;
}

// v = 2^16 hi + lo with lo in [0, 2^16) and |hi| <= 2^15, each in double.
void split(int v, double& hi, double& lo) {
  const i64 low = static_cast<u32>(v) & 0xffffu;
  const i64 high = (static_cast<i64>(v) - low) / 65536;
  hi = static_cast<double>(high);
  lo = static_cast<double>(low);
}

// The columns of X checked at a time, which bound the check's space beside
// A's two halves.
constexpr std::size_t kCheckColumns = 128;

// Whether A X = I exactly. With each element split as in split(),
// A X = 2^32 Ah Xh + 2^16 (Ah Xl + Al Xh) + Al Xl, and each of those four
// products in double adds n terms of magnitude at most 2^32: below 2^53
// there, every partial sum is exact, in whatever order and with or without
// fused multiply-adds a kernel forms it.
bool is_inverse(const int* a, const int* x, int n) {
  const auto un = static_cast<std::size_t>(n), nn = area(n, n);
  buffer<double> ah(nn, kWorkNoMemory), al(nn, kWorkNoMemory);
  for (std::size_t k = 0; k < nn; ++k) split(a[k], ah[k], al[k]);
  const std::size_t width = std::min(un, kCheckColumns), block = un * width;
  buffer<double> xh(block, kWorkNoMemory), xl(block, kWorkNoMemory);
  buffer<double> hh(block, kWorkNoMemory), hl(block, kWorkNoMemory);
  buffer<double> lh(block, kWorkNoMemory), ll(block, kWorkNoMemory);
  for (std::size_t j0 = 0; j0 < un; j0 += width) {
    const std::size_t w = std::min(width, un - j0);
    for (std::size_t i = 0; i < un; ++i)
      for (std::size_t j = 0; j < w; ++j) split(x[i * un + j0 + j], xh[i * w + j], xl[i * w + j]);
    product(ah.get(), xh.get(), hh.get(), un, un, w);
    product(ah.get(), xl.get(), hl.get(), un, un, w);
    product(al.get(), xh.get(), lh.get(), un, un, w);
    product(al.get(), xl.get(), ll.get(), un, un, w);
    for (std::size_t i = 0; i < un; ++i)
      for (std::size_t j = 0; j < w; ++j) {
        const std::size_t t = i * w + j;
        const i64 low = static_cast<i64>(ll[t]) - (i == j0 + j ? 1 : 0);
        if (low % 65536 != 0) return false;
        const i64 mid = static_cast<i64>(hl[t]) + static_cast<i64>(lh[t]) + low / 65536;
        if (mid % 65536 != 0 || static_cast<i64>(hh[t]) + mid / 65536 != 0) return false;
      }
  }
  return true;
}

}  // namespace

// det = +-1 makes det modulo 2^32 and modulo each prime +-1 with the same
// sign, and A regular modulo every prime: most matrices fail the first
// test, which costs a third of one elimination. The check alone decides:
// a matrix of ints X with A X = I is the exact inverse.
bool inverse_int(const int* d, int n, int* out) {
  const int sign = det_mod32(d, n);
  if (sign != 1 && sign != -1) return false;
  // Beyond this the check's sums could pass 2^53.
  if (n >= (1 << 20)) return false;
  return candidate(d, n, sign, out) && is_inverse(d, out, n);
}

}  // namespace zu::detail
