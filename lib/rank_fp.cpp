// The exact rank of float and double matrices. An element is an integer
// times a power of two, and scaling a row or a column by a power of two
// keeps the rank, so the matrix is one of integers for the int rank's
// elimination modulo word primes (modular.h). The rank modulo a prime never
// exceeds the rank, so a full one is the rank; one short of full is proven
// by prove_rank().

#include "rank_fp.h"

#include <algorithm>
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

template <class E>
exponents exponents_of(const E* d, std::size_t count) {
  using T = fp_bits<E>;
  int low = T::kFieldMax, high = 0;
  bool infinite = false;
  for (std::size_t i = 0; i < count; ++i) {
    const auto u = bits_of(d[i]);
    const int f = static_cast<int>((u >> T::kFracBits) & static_cast<unsigned>(T::kFieldMax));
    infinite = infinite || (f == T::kFieldMax && (u & T::kFracMask) == 0);
    if (f == T::kFieldMax || (u & ~T::kSignMask) == 0) continue;
    low = std::min(low, f);
    high = std::max(high, f);
  }
  if (low > high) return {0, -1, infinite};
  return {exponent_of_field<E>(low), exponent_of_field<E>(high), infinite};
}

// The first prime works on A's own residues, 2^e being invertible modulo
// an odd prime; only a rank short of full needs B's scaling.
template <class E>
int rank_of(const E* d, int n, int m) {
  const exponents ex = exponents_of(d, area(n, m));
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
