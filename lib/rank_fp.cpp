// The exact rank of float and double matrices. An element is an integer
// times a power of two, and scaling a row or a column by a power of two
// keeps the rank, so the matrix is one of integers for the int rank's
// elimination modulo word primes (modular.h). The rank modulo a prime never
// exceeds the rank, so a full one is the rank; one short of full is proven
// by prove_rank().

#include "rank_fp.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "detail.h"
#include "modular.h"
#include "reduce.h"
#include "scaled.h"

namespace zu::detail {

namespace {

using u64 = std::uint64_t;

// The exponents of the lowest bits of every nonzero element's significand,
// and whether any element is infinite, from the bits alone.
struct exponents {
  int low, high;
  bool infinite;
};

// Without branches, so that the loop runs as vectors, and in bands of rows
// on several threads for a large matrix.
template <class E>
exponents exponents_of(const E* d, int n, int m) {
  using T = fp_bits<E>;
  std::atomic<int> lowest{T::kFieldMax}, highest{0};
  std::atomic<bool> any_infinite{false};
  for_row_bands(0, static_cast<std::size_t>(n), static_cast<std::size_t>(m),
                [&](std::size_t first, std::size_t rows) {
                  int low = T::kFieldMax, high = 0, infinite = 0;
                  const E* a = d + first * static_cast<std::size_t>(m);
                  for (std::size_t i = 0, e = rows * static_cast<std::size_t>(m); i < e; ++i) {
                    const auto u = bits_of(a[i]);
                    const int f = field_of<E>(u);
                    const bool odd = f == T::kFieldMax;
                    infinite |= static_cast<int>(odd && (u & T::kFracMask) == 0);
                    const bool skip = odd || (u & ~T::kSignMask) == 0;
                    low = std::min(low, skip ? static_cast<int>(T::kFieldMax) : f);
                    high = std::max(high, skip ? 0 : f);
                  }
                  for (int v = lowest.load(); low < v && !lowest.compare_exchange_weak(v, low);) {
                  }
                  for (int v = highest.load();
                       high > v && !highest.compare_exchange_weak(v, high);) {
                  }
                  if (infinite != 0) any_infinite = true;
                });
  const int low = lowest.load(), high = highest.load();
  if (low > high) return {0, -1, any_infinite.load()};
  return {exponent_of_field<E>(low), exponent_of_field<E>(high), any_infinite.load()};
}

// The first prime works on A's own residues, 2^e being invertible modulo
// an odd prime; only a rank short of full needs B's scaling.
template <class E>
int rank_of(const E* d, int n, int m) {
  const exponents ex = exponents_of(d, n, m);
  if (ex.infinite) return rank_rows(d, n, m);
  if (ex.high < ex.low) return 0;
  const int_kernels& k = int_kernels_active();
  const std::uint32_t p = prime_below(kPrimeTop);
  work_vector<int> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
  int rank;
  {
    mod_rows w(n, m);
    const pow2_table t(ex.low, ex.high, p);
    u64** rows = w.reset();
    fill(d, n, m, nullptr, nullptr, t, rows, 0, k);
    rank = eliminate(rows, n, m, w, t.mod, k, order.data());
  }
  if (rank == std::min(n, m)) return rank;
  const scaling s(d, n, m);
  if (rank == s.cap) return rank;
  return prove_rank(d, n, m, s, rank, order.data(), p);
}

}  // namespace

int rank_exact(const float* d, int nrows, int ncols) {
  return nrows <= 0 || ncols <= 0 ? 0 : rank_of(d, nrows, ncols);
}

int rank_exact(const double* d, int nrows, int ncols) {
  return nrows <= 0 || ncols <= 0 ? 0 : rank_of(d, nrows, ncols);
}

}  // namespace zu::detail
