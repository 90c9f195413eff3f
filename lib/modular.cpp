#include "modular.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "dispatch.h"
#include "threads.h"

namespace zu::detail {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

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

// The rows an update takes at once, and the columns of a panel: a chunk of
// rows takes every pivot of a panel while it is in cache, the panel's
// scaled pivot rows staying in the second-level cache.
constexpr std::size_t kChunk = 8;
constexpr int kPanel = 32;

}  // namespace

u64 pow_mod(u64 b, u32 e, u32 n) {
  u64 r = 1;
  for (; e != 0; e >>= 1) {
    if ((e & 1u) != 0) r = r * b % n;
    b = b * b % n;
  }
  return r;
}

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

void largest_first_sums(double* v, std::size_t count) {
  std::sort(v, v + count, std::greater<>());
  for (std::size_t k = 1; k < count; ++k) v[k] += v[k - 1];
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

// The same elimination a panel of kPanel columns at a time, each row
// taking the panel's pivots in their order, so the operations on every row
// are those of eliminate() and so are the residues. The search for a pivot
// brings each row it reads up to date with the panel's pivots so far,
// which for most matrices is the row it takes; the rows it did not reach
// take the whole panel afterwards, in bands on several threads, a chunk of
// rows at a time, done[] telling how many of its pivots each has had.
int eliminate_panels(u64** rows, int n, int m, const mod_rows& w, const modulus& mod,
                     const int_kernels& k, int* order) {
  const auto width = static_cast<std::size_t>(w.width());
  const u32 p = mod.p;
  mod_rows pivots(kPanel, w.width());
  work_vector<int> done(static_cast<std::size_t>(n), 0);
  int cols[kPanel];
  int count = 0;
  const auto take = [&](u64* const* list, std::size_t len, int t) {
    for (std::size_t q = 0; q < len; ++q) list[q][cols[t]] = mod(list[q][cols[t]]);
    k.eliminate_mod(list, len, static_cast<std::size_t>(cols[t]), width, pivots.row(t), p);
  };
  int rank = 0, steps = 0;
  for (int c0 = 0; c0 < m && rank < n; c0 += kPanel) {
    if (steps + kPanel > kLazySteps) {
      for_row_bands(static_cast<std::size_t>(rank), static_cast<std::size_t>(n - rank), width,
                    [&](std::size_t a, std::size_t len) {
                      k.reduce_mod(rows + a, len, static_cast<std::size_t>(c0), width, mod);
                    });
      steps = 0;
    }
    count = 0;
    for (int c = c0; c < std::min(m, c0 + kPanel) && rank < n; ++c) {
      int found = -1;
      for (int i = rank; i < n && found < 0; ++i) {
        for (auto& t = done[static_cast<std::size_t>(i)]; t < count; ++t) take(rows + i, 1, t);
        rows[i][c] = mod(rows[i][c]);
        if (rows[i][c] != 0) found = i;
      }
      if (found < 0) continue;
      std::swap(rows[rank], rows[found]);
      std::swap(done[static_cast<std::size_t>(rank)], done[static_cast<std::size_t>(found)]);
      if (order != nullptr) std::swap(order[rank], order[found]);
      k.scale_mod(rows[rank], pivots.row(count), static_cast<std::size_t>(c) + 1, width,
                  inverse_mod(static_cast<u32>(rows[rank][c]), p), mod);
      done[static_cast<std::size_t>(rank)] = 0;
      cols[count++] = c;
      ++rank;
    }
    for_row_bands(static_cast<std::size_t>(rank), static_cast<std::size_t>(n - rank),
                  width * static_cast<std::size_t>(count), [&](std::size_t a, std::size_t len) {
                    u64* list[kChunk];
                    for (std::size_t i = a; i < a + len; i += kChunk) {
                      const std::size_t here = std::min(kChunk, a + len - i);
                      for (int t = 0; t < count; ++t) {
                        std::size_t got = 0;
                        for (std::size_t q = i; q < i + here; ++q)
                          if (done[q] <= t) list[got++] = rows[q];
                        if (got != 0) take(list, got, t);
                      }
                      for (std::size_t q = i; q < i + here; ++q) done[q] = 0;
                    }
                  });
    steps += count;
  }
  if (width > static_cast<std::size_t>(m) && rank < n)
    k.reduce_mod(rows + rank, static_cast<std::size_t>(n - rank), static_cast<std::size_t>(m),
                 width, mod);
  return rank;
}

// An element is reduced where it is read as a pivot or a factor, and every
// row every kLazySteps steps; in between it only accumulates the products
// of a factor and the reduced pivot row.
int eliminate(u64** rows, int n, int m, const mod_rows& w, const modulus& mod, const int_kernels& k,
              int* order) {
  if (n >= 8 * kPanel && m >= kPanel) return eliminate_panels(rows, n, m, w, mod, k, order);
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

}  // namespace zu::detail
