#include "modular.h"

#include <utility>

namespace zu::detail {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr int kLazySteps = 255;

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

constexpr std::size_t kNoSize = static_cast<std::size_t>(-1);

}  // namespace

u32 prime_below(u32 p) {
  for (u32 q : kFirstPrimes)
    if (q < p) return q;
  u32 q = (p - 1) | 1u;
  if (q >= p) q -= 2;
  while (!is_prime(q)) q -= 2;
  return q;
}

// The extended Euclidean algorithm, whose few 32-bit divisions are cheaper
// than a power.
u32 inverse_mod(u32 a, u32 p) {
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

// Padded rows from a line boundary on, zeroed: the loops read the padding.
// A count that would wrap is one that alloc() refuses.
mod_rows::mod_rows(int n, int width)
    : n_(n),
      width_(width),
      stride_(padded64(static_cast<std::size_t>(width))),
      space_(static_cast<std::size_t>(n) <= (kNoSize - kLine) / stride_
                 ? static_cast<std::size_t>(n) * stride_ + kLine / sizeof(u64)
                 : kNoSize,
             kWorkNoMemory),
      pivot_space_(stride_ + kLine / sizeof(u64), kWorkNoMemory),
      rows_(static_cast<std::size_t>(n), kWorkNoMemory),
      first_(on_line(space_.get()) + (stride_ - static_cast<std::size_t>(width))),
      pivot_(on_line(pivot_space_.get()) + (stride_ - static_cast<std::size_t>(width))) {}

u64* mod_rows::row(int i) const { return first_ + static_cast<std::size_t>(i) * stride_; }

u64** mod_rows::reset() {
  for (int i = 0; i < n_; ++i) rows_[static_cast<std::size_t>(i)] = row(i);
  return rows_.get();
}

// An element is reduced where it is read as a pivot or a factor, and every
// row every kLazySteps steps; in between it only accumulates the products
// of a factor and the reduced pivot row.
int eliminate(u64** rows, int n, int m, const mod_rows& w, const modulus& mod, const int_kernels& k,
              int* order) {
  const auto width = static_cast<std::size_t>(w.width());
  const u32 p = mod.p;
  u64* pivot = w.pivot();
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
    if (order != nullptr) std::swap(order[rank], order[found]);
    const u64* b = rows[rank];
    k.scale_mod(b, pivot, col + 1, width, inverse_mod(static_cast<u32>(b[c]), p), mod);
    ++rank;
    k.eliminate_mod(rows + rank, static_cast<std::size_t>(n - rank), col, width, pivot, p);
    ++steps;
  }
  if (width > static_cast<std::size_t>(m) && rank < n)
    k.reduce_mod(rows + rank, static_cast<std::size_t>(n - rank), static_cast<std::size_t>(m),
                 width, mod);
  return rank;
}

}  // namespace zu::detail
