#include "rank_int.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "detail.h"
#include "intops.h"
#include "modular.h"

namespace zu::detail {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// The rank modulo p of the n x m matrix d, by elimination on its residues
// in w.
int rank_mod(const int* d, int n, int m, const modulus& mod, const int_kernels& k, mod_rows& w) {
  const auto width = static_cast<std::size_t>(m);
  // 9p > 2^31, so the offset makes every element nonnegative.
  const std::int64_t offset = 9 * static_cast<std::int64_t>(mod.p);
  u64** rows = w.reset();
  for (int i = 0; i < n; ++i) {
    const int* e = d + area(i, m);
    for (std::size_t j = 0; j < width; ++j) rows[i][j] = static_cast<u64>(e[j] + offset);
  }
  k.reduce_mod(rows, static_cast<std::size_t>(n), 0, width, mod);
  return eliminate(rows, n, m, w, mod, k, nullptr);
}

// Turns the sums of squares of `count` lines (rows or columns) in sq into
// running sums of log2 of the nonzero lines' norms, largest first, so that
// sq[k - 1] bounds log2 of the product of any k of the norms.
void running_logs(double* sq, int count) {
  int nz = 0;
  for (int k = 0; k < count; ++k)
    if (sq[k] > 0) sq[nz++] = 0.5 * std::log2(sq[k]);
  largest_first_sums(sq, static_cast<std::size_t>(nz));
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
  mod_rows w(nrows, ncols);
  const int_kernels& k = int_kernels_active();
  int best = 0;
  double covered = 0;
  for (u32 p = kPrimeTop;;) {
    p = prime_below(p);
    best = std::max(best, rank_mod(d, nrows, ncols, modulus(p), k, w));
    if (best == cap) return best;
    covered += std::log2(static_cast<double>(p)) - 1e-9;
    if (covered > bound(best + 1)) return best;
  }
}

}  // namespace zu::detail
