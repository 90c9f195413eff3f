#include "rank_int.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

#include "detail.h"
#include "intops.h"

namespace zu::detail {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// The primes lie just below 2^28: a product of two residues is below 2^56,
// so an element can take 255 such products unreduced before 64 bits would
// overflow, and the modular reductions, the slow part, stay off the inner
// loop.
constexpr u32 kPrimeTop = 1u << 28;
constexpr int kLazySteps = 255;

constexpr std::size_t kNoSize = std::numeric_limits<std::size_t>::max();

u64 pow_mod(u64 b, u32 e, u32 n) {
  u64 r = 1;
  for (; e != 0; e >>= 1) {
    if ((e & 1u) != 0) r = r * b % n;
    b = b * b % n;
  }
  return r;
}

// Miller-Rabin to the bases 2, 3, 5 and 7, which decides every n below
// 3,215,031,751.
bool is_prime(u32 n) {
  for (u32 q : {2u, 3u, 5u, 7u, 11u, 13u})
    if (n % q == 0) return n == q;
  u32 d = n - 1;
  int s = 0;
  for (; (d & 1u) == 0; d >>= 1) ++s;
  for (u32 a : {2u, 3u, 5u, 7u}) {
    u64 x = pow_mod(a, d, n);
    bool composite = x != 1 && x != n - 1;
    for (int k = 1; k < s && composite; ++k) {
      x = x * x % n;
      composite = x != n - 1;
    }
    if (composite) return false;
  }
  return true;
}

// The largest primes below 2^28, which decide most matrices without a
// primality test.
constexpr u32 kFirstPrimes[] = {268435399, 268435367, 268435361, 268435337, 268435331, 268435313,
                                268435291, 268435273, 268435243, 268435183, 268435171, 268435157,
                                268435147, 268435133, 268435129, 268435121};

// The largest prime below p, for p > 3.
u32 prime_below(u32 p) {
  for (u32 q : kFirstPrimes)
    if (q < p) return q;
  u32 q = (p - 1) | 1u;
  if (q >= p) q -= 2;
  while (!is_prime(q)) q -= 2;
  return q;
}

// The inverse of a modulo p, for 0 < a < p, by the extended Euclidean
// algorithm, whose few 32-bit divisions are cheaper than a power.
u32 inverse(u32 a, u32 p) {
  std::int64_t t0 = 0, t1 = 1;
  u32 r0 = p, r1 = a;
  while (r1 != 0) {
    const u32 q = r0 / r1;
    const std::int64_t t = t0 - static_cast<std::int64_t>(q) * t1;
    t0 = t1;
    t1 = t;
    const u32 r = r0 - q * r1;
    r0 = r1;
    r1 = r;
  }
  return static_cast<u32>(t0 < 0 ? t0 + p : t0);
}

// The rank modulo p of the n x m matrix d, by elimination on its residues
// in w, rows padded as the loops of k take them. An element is reduced
// where it is read as a pivot or a factor, and every row every kLazySteps
// steps; in between it only accumulates the products of a factor and the
// reduced pivot row.
int rank_mod(const int* d, int n, int m, const modulus& mod, const int_kernels& k, u64* w,
             u64** rows, u64* pivot) {
  const auto width = static_cast<std::size_t>(m), stride = padded64(width);
  const u32 p = mod.p;
  // 9p > 2^31, so the offset makes every element nonnegative.
  const std::int64_t offset = 9 * static_cast<std::int64_t>(p);
  for (int i = 0; i < n; ++i) {
    rows[i] = w + static_cast<std::size_t>(i) * stride + (stride - width);
    const int* e = d + area(i, m);
    for (std::size_t j = 0; j < width; ++j) rows[i][j] = static_cast<u64>(e[j] + offset);
  }
  k.reduce_mod(rows, static_cast<std::size_t>(n), 0, width, mod);
  int rank = 0, steps = 0;
  for (int c = 0; c < m && rank < n; ++c) {
    const auto col = static_cast<std::size_t>(c);
    if (steps == kLazySteps) {
      k.reduce_mod(rows + rank, static_cast<std::size_t>(n - rank), col, width, mod);
      steps = 0;
    }
    int found = -1;
    for (int i = rank; i < n; ++i) {
      rows[i][c] = mod(rows[i][c]);
      if (found < 0 && rows[i][c] != 0) found = i;
    }
    if (found < 0) continue;
    std::swap(rows[rank], rows[found]);
    const u64* b = rows[rank];
    k.scale_mod(b, pivot, col + 1, width, inverse(static_cast<u32>(b[c]), p), mod);
    ++rank;
    k.eliminate_mod(rows + rank, static_cast<std::size_t>(n - rank), col, width, pivot, p);
    ++steps;
  }
  return rank;
}

// Turns the sums of squares of `count` lines (rows or columns) in sq into
// running sums of log2 of the nonzero lines' norms, largest first, so that
// sq[k - 1] bounds log2 of the product of any k of the norms.
void running_logs(double* sq, int count) {
  int nz = 0;
  for (int k = 0; k < count; ++k)
    if (sq[k] > 0) sq[nz++] = 0.5 * std::log2(sq[k]);
  std::sort(sq, sq + nz, std::greater<>());
  for (int k = 1; k < nz; ++k) sq[k] += sq[k - 1];
}

}  // namespace

// The rank modulo a prime never exceeds the rank, and falls short of it
// only where the prime divides every minor of the rank's order. So the
// largest rank r found modulo the primes so far is exact once it is full,
// or once their product exceeds Hadamard's bound for the minors of order
// r + 1, the product of the r + 1 largest row norms (or column norms):
// each of those minors is then a multiple of the product smaller than it,
// that is zero. Random matrices are decided by the first prime; each
// further one costs an elimination.
int rank_int(const int* d, int nrows, int ncols) {
  if (nrows <= 0 || ncols <= 0) return 0;
  const auto n = static_cast<std::size_t>(nrows), m = static_cast<std::size_t>(ncols);
  buffer<double> rsq(n, kWorkNoMemory), csq(m, kWorkNoMemory);
  double* cs = csq.get();
  // Four rows at a time, so that their sums are four chains of additions
  // instead of one; each sum still adds its terms in the same order.
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int* e = d + i * m;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::size_t j = 0; j < m; ++j) {
      const auto x0 = static_cast<double>(e[j]), x1 = static_cast<double>(e[m + j]);
      const auto x2 = static_cast<double>(e[2 * m + j]), x3 = static_cast<double>(e[3 * m + j]);
      s0 += x0 * x0;
      s1 += x1 * x1;
      s2 += x2 * x2;
      s3 += x3 * x3;
      cs[j] = cs[j] + x0 * x0 + x1 * x1 + x2 * x2 + x3 * x3;
    }
    rsq[i] = s0;
    rsq[i + 1] = s1;
    rsq[i + 2] = s2;
    rsq[i + 3] = s3;
  }
  for (; i < n; ++i) {
    const int* e = d + i * m;
    double s = 0;
    for (std::size_t j = 0; j < m; ++j) {
      const auto x = static_cast<double>(e[j]);
      s += x * x;
      cs[j] += x * x;
    }
    rsq[i] = s;
  }
  auto nonzero = [](const double* sq, std::size_t count) {
    return static_cast<int>(std::count_if(sq, sq + count, [](double v) { return v > 0; }));
  };
  const int cap = std::min(nonzero(rsq.get(), n), nonzero(cs, m));
  if (cap == 0) return 0;
  // The bound in bits for minors of order k <= cap, with a bit to spare
  // for the rounding of the sums and logarithms; only a rank short of the
  // cap after the first prime needs it.
  bool logs = false;
  auto bound = [&](int k) {
    if (!logs) {
      running_logs(rsq.get(), nrows);
      running_logs(cs, ncols);
      logs = true;
    }
    return std::min(rsq.get()[k - 1], cs[k - 1]) + 1;
  };
  // Padded rows from a line boundary on, zeroed: the loops read the
  // padding. A count that would wrap is one that alloc() refuses.
  const std::size_t stride = padded64(m);
  constexpr std::size_t slack = kLine / sizeof(u64);
  buffer<u64> w(n <= (kNoSize - slack) / stride ? n * stride + slack : kNoSize, kWorkNoMemory);
  buffer<u64*> rows(n, kWorkNoMemory);
  buffer<u64> pivot(stride + slack, kWorkNoMemory);
  const int_kernels& k = int_kernels_active();
  int best = 0;
  double covered = 0;
  for (u32 p = kPrimeTop;;) {
    p = prime_below(p);
    best = std::max(best, rank_mod(d, nrows, ncols, modulus(p), k, on_line(w.get()), rows.get(),
                                   on_line(pivot.get()) + (stride - m)));
    if (best == cap) return best;
    covered += std::log2(static_cast<double>(p)) - 1e-9;
    if (covered > bound(best + 1)) return best;
  }
}

}  // namespace zu::detail
