// With B = 2^-R A 2^-C the integer matrix of scaled.h, A X = C' becomes
// B y = c for each column: c = 2^-R C'(:, j) 2^u made integral by the
// least power of two 2^u, and X(i, j) = y(i) 2^(-C(i) - u). By Cramer's
// rule y(i) = N(i) / D, D = det B and N(i) the determinant of B with column
// i replaced by c; both are rebuilt from their residues modulo enough word
// primes that the primes' product exceeds twice Hadamard's bound on them,
// |D| <= H(n) and |N(i)| <= ||c||_1 H(n - 1), the bounds on B's minors.
// Modulo each prime that does not divide D, the elimination of [B | c]
// and a substitution backwards give y, and N = y D.
#include "solve_exact.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "crt.h"
#include "detail.h"
#include "modular.h"
#include "scaled.h"

namespace zu::detail {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// The residues one batch of columns keeps for every prime: at most this
// many bytes, so that a large matrix's columns go in several batches.
constexpr std::size_t kResidueBytes = std::size_t{1} << 26;

// Column j of c as an integer column: its elements' exponents after
// 2^-R and 2^u (u the power that makes the lowest one 0), and a bound in
// bits on its 1-norm; `none` where the column is zero.
struct rhs_column {
  int u = 0;
  double bits = 0;
  bool none = true;
};

template <class E>
rhs_column measure(const E* c, int n, std::size_t m, std::size_t j, const scaling& s) {
  rhs_column r;
  int low = INT_MAX, high = INT_MIN, count = 0;
  for (int k = 0; k < n; ++k) {
    const part x = c != nullptr ? split(c[area(k, static_cast<int>(m)) + j])
                                : part{static_cast<std::size_t>(k) == j ? 1u : 0u, 0, false};
    if (x.mant == 0) continue;
    const int e = x.exp - s.row_shift[static_cast<std::size_t>(k)];
    low = std::min(low, e + trailing_zeros(x.mant));
    high = std::max(high, e + bit_length(x.mant));
    ++count;
  }
  if (count == 0) return r;
  r.none = false;
  r.u = -low;
  r.bits = high - low + std::log2(static_cast<double>(count)) + 1;
  return r;
}

// The residue of element (k, j) of the integer column of `r`.
template <class E>
u64 rhs_residue(const E* c, int k, std::size_t m, std::size_t j, const scaling& s,
                const rhs_column& r, u32 p) {
  const part x = c != nullptr ? split(c[area(k, static_cast<int>(m)) + j])
                              : part{static_cast<std::size_t>(k) == j ? 1u : 0u, 0, false};
  if (x.mant == 0) return 0;
  const int z = trailing_zeros(x.mant);
  const int e = x.exp + z - s.row_shift[static_cast<std::size_t>(k)] + r.u;
  const u64 v = (x.mant >> z) % p * pow_mod(2, static_cast<u32>(e), p) % p;
  return x.neg && v != 0 ? p - v : v;
}

// y = U^-1 y for the upper triangle U of the eliminated rows, modulo p, in
// each of the g columns after the first n; y(i, k) is row i's column k.
void substitute(u64* const* rows, int n, int g, const modulus& mod, u64* y) {
  const u32 p = mod.p;
  const auto ug = static_cast<std::size_t>(g);
  for (int i = n - 1; i >= 0; --i) {
    const u64* row = rows[i];
    u64* out = y + static_cast<std::size_t>(i) * ug;
    for (std::size_t k = 0; k < ug; ++k) out[k] = row[static_cast<std::size_t>(n) + k] % p;
    int lazy = 0;
    for (int c = i + 1; c < n; ++c) {
      const u64 f = p - row[c] % p;
      const u64* from = y + static_cast<std::size_t>(c) * ug;
      for (std::size_t k = 0; k < ug; ++k) out[k] += f * from[k];
      if (++lazy == kLazySteps) {
        for (std::size_t k = 0; k < ug; ++k) out[k] = mod(out[k]);
        lazy = 0;
      }
    }
    const u64 d = inverse_mod(static_cast<u32>(row[i] % p), p);
    for (std::size_t k = 0; k < ug; ++k) out[k] = mod(out[k]) * d % p;
  }
}

// A result that rounds to zero is +0 whatever its sign, as rounding.h
// decides it.
template <class Out>
Out from_quotient(const big& num, const big& den, long e) {
  if constexpr (std::is_same_v<Out, int>) {
    return quotient_truncated(num, den, e);
  } else {
    const Out v = quotient_rounded<Out>(num, den, e);
    return v == 0 ? Out(0) : v;
  }
}

}  // namespace

template <class E, class Out>
void solve_exact(const E* a, int n, const E* c, std::size_t m, const std::size_t* cols,
                 std::size_t count, Out* x) {
  const scaling s(a, n, n);
  const hadamard h(a, n, n, s);
  const double det_bits = h(n), minor_bits = n > 1 ? h(n - 1) : 0;
  work_vector<rhs_column> rhs(count);
  work_vector<std::size_t> open;
  for (std::size_t k = 0; k < count; ++k) {
    rhs[k] = measure(c, n, m, cols[k], s);
    if (!rhs[k].none) {
      open.push_back(k);
      continue;
    }
    for (int i = 0; i < n; ++i) x[area(i, static_cast<int>(m)) + cols[k]] = Out(0);
  }
  const auto un = static_cast<std::size_t>(n);
  const int_kernels& k = int_kernels_active();
  work_vector<int> order(un);
  for (std::size_t first = 0; first < open.size();) {
    // A batch as large as the residues' room allows for its worst column.
    double need = det_bits;
    std::size_t g = 0;
    for (; first + g < open.size(); ++g) {
      const double here = std::max(need, minor_bits + rhs[open[first + g]].bits);
      const auto primes = static_cast<std::size_t>(here / 27.9) + 2;
      if (g > 0 && (un * (g + 1) + 1) * primes * sizeof(u32) > kResidueBytes) break;
      need = here;
    }
    need += 2;
    const std::size_t width = un * g + 1;
    mod_rows w(n, n + static_cast<int>(g));
    work_vector<u64> y(un * g);
    work_vector<u32> residues;
    crt primes;
    for (u32 p = kPrimeTop; primes.bits() <= need;) {
      p = prime_below(p);
      const pow2_table t(s.low, s.high, p);
      u64** rows = w.reset();
      // fill() lays out the whole width; its extra columns are replaced.
      fill(a, n, n, nullptr, &s, t, rows, static_cast<int>(g), k);
      for (int i = 0; i < n; ++i)
        for (std::size_t q = 0; q < g; ++q) {
          const std::size_t col = cols[open[first + q]];
          rows[i][static_cast<std::size_t>(n) + q] =
              rhs_residue(c, i, m, col, s, rhs[open[first + q]], p);
        }
      const u32 d = det_mod(rows, n, w, t.mod, k, order);
      if (d == 0) continue;
      substitute(w.current(), n, static_cast<int>(g), t.mod, y.data());
      const std::size_t at = residues.size();
      residues.resize(at + width);
      for (std::size_t e = 0; e + 1 < width; ++e) residues[at + e] = static_cast<u32>(y[e] * d % p);
      residues[at + width - 1] = d;
      primes.add(p);
    }
    const big den = primes.value(residues.data() + width - 1, width);
    for (std::size_t q = 0; q < g; ++q) {
      const std::size_t col = cols[open[first + q]];
      for (int i = 0; i < n; ++i) {
        const big num = primes.value(residues.data() + static_cast<std::size_t>(i) * g + q, width);
        const long e =
            -static_cast<long>(s.col_shift[static_cast<std::size_t>(i)]) - rhs[open[first + q]].u;
        x[area(i, static_cast<int>(m)) + col] = from_quotient<Out>(num, den, e);
      }
    }
    first += g;
  }
}

template void solve_exact(const float*, int, const float*, std::size_t, const std::size_t*,
                          std::size_t, float*);
template void solve_exact(const double*, int, const double*, std::size_t, const std::size_t*,
                          std::size_t, double*);
template void solve_exact(const double*, int, const double*, std::size_t, const std::size_t*,
                          std::size_t, int*);

}  // namespace zu::detail
