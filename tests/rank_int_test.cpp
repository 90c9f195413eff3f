#include "rank_int.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dispatch.h"
#include "intops.h"
#include "support.h"
#include "zumatrix.h"

namespace {

using support::CaseName;
using support::cerr_of;
using zu::Matrix;

// A matrix stored row by row, as rank_int() reads it.
struct Dense {
  int n, m;
  std::vector<int> a;
  int& at(int i, int j) {
    return a[static_cast<std::size_t>(i) * static_cast<std::size_t>(m) +
             static_cast<std::size_t>(j)];
  }
};

Matrix<int> to_matrix(const Dense& d) {
  Matrix<int> x(d.n, d.m);
  for (int i = 0; i < d.n; ++i)
    for (int j = 0; j < d.m; ++j)
      x(i + 1, j + 1) = d.a[static_cast<std::size_t>(i) * static_cast<std::size_t>(d.m) +
                            static_cast<std::size_t>(j)];
  return x;
}

// The number of nonzero rows of step(), which rank() stands for.
int stepped_rank(const Matrix<int>& x) {
  const Matrix<int> s = x.step();
  int r = 0;
  for (int i = 1; i <= s.nrows(); ++i) r += s.lead(i) <= s.ncols() ? 1 : 0;
  return r;
}

int fast_rank(const Dense& d) { return zu::detail::rank_int(d.a.data(), d.n, d.m); }

// Uniform in [lo, hi] from mt19937's raw output, the same on every platform.
int draw(std::mt19937& g, std::int64_t lo, std::int64_t hi) {
  const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
  const std::uint64_t x = (static_cast<std::uint64_t>(g()) << 32) | g();
  return static_cast<int>(lo + static_cast<std::int64_t>(x % span));
}

Dense filled(std::mt19937& g, int n, int m, std::int64_t lo, std::int64_t hi) {
  Dense d{n, m, std::vector<int>(static_cast<std::size_t>(n) * static_cast<std::size_t>(m))};
  for (int& x : d.a) x = draw(g, lo, hi);
  return d;
}

// Rows that are small combinations of r random rows of magnitude at most
// `top`, so the rank is at most r; the combinations stay within int.
Dense combined(std::mt19937& g, int n, int m, int r, int top) {
  const Dense base = filled(g, r, m, -top, top);
  Dense d{n, m, std::vector<int>(static_cast<std::size_t>(n) * static_cast<std::size_t>(m))};
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < r; ++k) {
      const int c = draw(g, -2, 2);
      for (int j = 0; j < m; ++j)
        d.at(i, j) += c * base.a[static_cast<std::size_t>(k) * static_cast<std::size_t>(m) +
                                 static_cast<std::size_t>(j)];
    }
  return d;
}

// The kinds of random matrices; each case draws `count` of them with
// shapes up to `side` and compares the two ranks.
enum class Kind { digits, full, extremes, deficient, deficient_wide, holes };

struct RandomCase {
  std::string name;
  Kind kind;
  int side;
  int count;
};

Dense make(Kind kind, std::mt19937& g, int side) {
  const int n = draw(g, 1, side), m = draw(g, 1, side);
  switch (kind) {
    case Kind::digits:
      return filled(g, n, m, 1, 9);
    case Kind::full:
      return filled(g, n, m, INT_MIN, INT_MAX);
    case Kind::extremes: {
      Dense d = filled(g, n, m, 0, 4);
      const int values[] = {INT_MIN, INT_MAX, -1, 0, 1};
      for (int& x : d.a) x = values[x];
      return d;
    }
    case Kind::deficient:
      return combined(g, n, m, draw(g, 1, std::min(n, m)), 9);
    case Kind::deficient_wide:
      return combined(g, n, m, draw(g, 1, std::min(n, m)), 1 << 24);
    case Kind::holes: {
      Dense d = combined(g, n, m, draw(g, 1, std::min(n, m)), 1000);
      const int zr = draw(g, 0, n - 1), zc = draw(g, 0, m - 1);
      for (int j = 0; j < m; ++j) d.at(zr, j) = 0;
      for (int i = 0; i < n; ++i) d.at(i, zc) = 0;
      return d;
    }
  }
  return {};
}

void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.name; }

class RankIntRandom : public testing::TestWithParam<RandomCase> {};

// rank(), reg(), sing() and the singularity test of inv() against the
// echelon form of step(), on matrices and on their square corners.
TEST_P(RankIntRandom, MatchesTheReduction) {
  const RandomCase& c = GetParam();
  std::mt19937 g(static_cast<unsigned>(c.name.size()) * 7919u + static_cast<unsigned>(c.side));
  for (int k = 0; k < c.count; ++k) {
    Dense d = make(c.kind, g, c.side);
    const Matrix<int> x = to_matrix(d);
    const int r = stepped_rank(x);
    ASSERT_EQ(x.rank(), r) << c.name << " #" << k << ", " << d.n << " x " << d.m;
    const int n = std::min(d.n, d.m);
    Matrix<int> sq(n, n);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) sq(i, j) = x(i, j);
    const bool regular = stepped_rank(sq) == n;
    ASSERT_EQ(sq.reg() == zu::TRUE, regular) << c.name << " #" << k;
    ASSERT_EQ(sq.sing() == zu::TRUE, !regular) << c.name << " #" << k;
    const std::string err = cerr_of([&] { sq.inv(); });
    ASSERT_EQ(err.empty(), regular) << c.name << " #" << k << ": " << err;
  }
}

// Full-range entries stay small in shape: the reduction they are compared
// with carries them in growing wide integers.
INSTANTIATE_TEST_SUITE_P(Kinds, RankIntRandom,
                         testing::Values(RandomCase{"digits", Kind::digits, 24, 300},
                                         RandomCase{"full_range", Kind::full, 8, 200},
                                         RandomCase{"extremes", Kind::extremes, 9, 300},
                                         RandomCase{"deficient", Kind::deficient, 24, 300},
                                         RandomCase{"deficient_wide", Kind::deficient_wide, 12,
                                                    150},
                                         RandomCase{"zero_lines", Kind::holes, 16, 200}),
                         CaseName());

// The largest primes below 2^28, the first ones the elimination works
// modulo, by trial division.
std::vector<int> top_primes(int count) {
  std::vector<int> ps;
  for (int q = (1 << 28) - 1; static_cast<int>(ps.size()) < count; q -= 2) {
    bool prime = true;
    for (int f = 3; f * f <= q && prime; f += 2) prime = q % f != 0;
    if (prime) ps.push_back(q);
  }
  return ps;
}

struct ExactCase {
  std::string name;
  Dense d;
  int rank;
};

// L U for an n x r L with ones on its diagonal and an r x n U with ones on
// its diagonal, entries -1 to 1 elsewhere: rank r.
Dense unit_product(int n, int r, unsigned seed) {
  std::mt19937 g(seed);
  Dense l = filled(g, n, r, -1, 1), u = filled(g, r, n, -1, 1);
  for (int k = 0; k < r; ++k)
    for (int j = 0; j <= k; ++j) {
      l.at(j, k) = j == k ? 1 : 0;
      u.at(k, j) = j == k ? 1 : 0;
    }
  Dense d{n, n, std::vector<int>(static_cast<std::size_t>(n) * static_cast<std::size_t>(n))};
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < r; ++k)
      for (int j = 0; j < n; ++j) d.at(i, j) += l.at(i, k) * u.at(k, j);
  return d;
}

// Matrices whose rank drops modulo the first primes, so that only the
// bound can tell when to stop; one with more pivots than the elements can
// take products unreduced; and the shapes without elements.
std::vector<ExactCase> exact_cases() {
  const std::vector<int> p = top_primes(3);
  return {
      {"unit_product_300", unit_product(300, 300, 5), 300},
      {"zero_by_five", {0, 5, {}}, 0},
      {"five_by_zero", {5, 0, {}}, 0},
      {"zeros", {2, 3, {0, 0, 0, 0, 0, 0}}, 0},
      {"int_min", {1, 1, {INT_MIN}}, 1},
      {"int_min_pair", {2, 2, {INT_MIN, INT_MIN, INT_MIN, INT_MIN}}, 1},
      {"int_min_max", {2, 2, {INT_MIN, INT_MAX, INT_MAX, INT_MIN}}, 2},
      {"first_prime", {2, 2, {p[0], 0, 0, 1}}, 2},
      {"first_two_primes", {2, 2, {p[0], 0, 0, p[1]}}, 2},
      {"prime_product_minor", {3, 3, {p[0], 0, 0, 0, p[1], 0, 0, 0, p[2]}}, 3},
      {"multiple_of_first_prime", {2, 2, {1, 1, 1, 1 + p[0]}}, 2},
  };
}

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class RankIntExact : public testing::TestWithParam<ExactCase> {};

TEST_P(RankIntExact, IsTheRationalRank) {
  const ExactCase& c = GetParam();
  EXPECT_EQ(fast_rank(c.d), c.rank);
}

INSTANTIATE_TEST_SUITE_P(Cases, RankIntExact, testing::ValuesIn(exact_cases()), CaseName());

// The elimination loops of every instruction set, called directly, against
// plain modular arithmetic. Rows are allocated to their exact padded
// extent, so that the sanitizers see a write outside it; the sizes run the
// lengths through every remainder of the vector widths.
using zu::detail::int_kernels;
using zu::detail::isa;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

class IntKernels : public testing::TestWithParam<isa> {
 protected:
  void SetUp() override {
    if (!zu::detail::isa_supported(GetParam()))
      GTEST_SKIP() << "this processor does not run the " << zu::detail::isa_name(GetParam())
                   << " kernels";
  }
  const int_kernels& k() const { return zu::detail::int_kernels_for(GetParam()); }
};

// Rows of m elements of T at their padded place, each its own block.
template <class T>
struct PaddedRows {
  std::size_t m, pad;
  std::vector<std::vector<T>> blocks;
  std::vector<T*> rows;
  PaddedRows(std::size_t count, std::size_t width, std::size_t padded)
      : m(width), pad(padded - width), blocks(count, std::vector<T>(padded)), rows(count) {
    for (std::size_t r = 0; r < count; ++r) rows[r] = blocks[r].data() + pad;
  }
};

constexpr u32 kP = 268435399;  // the first prime the rank works modulo

u64 draw64(std::mt19937& g) { return (static_cast<u64>(g()) << 32) | g(); }

TEST_P(IntKernels, EliminateModIsTheRowUpdate) {
  std::mt19937 g(11);
  for (std::size_t m = 1; m <= 34; ++m)
    for (std::size_t c = 0; c < m; ++c) {
      PaddedRows<u64> a(3, m, zu::detail::padded64(m));
      PaddedRows<u64> piv(1, m, zu::detail::padded64(m));
      for (std::size_t j = 0; j < m; ++j) piv.rows[0][j] = g() % kP;
      for (u64* r : a.rows)
        for (std::size_t j = 0; j < m; ++j) r[j] = draw64(g) >> 1;
      a.rows[0][c] = g() % (kP - 1) + 1;
      a.rows[1][c] = 0;
      a.rows[2][c] = kP - 1;
      std::vector<std::vector<u64>> want;
      for (const u64* r : a.rows) {
        std::vector<u64> w(r, r + m);
        for (std::size_t j = c + 1; j < m && r[c] != 0; ++j) w[j] += (kP - r[c]) * piv.rows[0][j];
        want.push_back(w);
      }
      k().eliminate_mod(a.rows.data(), 3, c, m, piv.rows[0], kP);
      for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t j = c + 1; j < m; ++j)
          ASSERT_EQ(a.rows[r][j], want[r][j]) << "m " << m << " c " << c << " row " << r;
    }
}

TEST_P(IntKernels, ReduceAndScaleAreResidues) {
  std::mt19937 g(12);
  const zu::detail::modulus mod(kP);
  const u64 edges[] = {0, 1, kP - 1, kP, 2ull * kP - 1, ~0ull, ~0ull - kP, 1ull << 63};
  for (std::size_t m = 1; m <= 34; ++m)
    for (std::size_t from = 0; from < m; ++from) {
      PaddedRows<u64> a(2, m, zu::detail::padded64(m));
      PaddedRows<u64> piv(1, m, zu::detail::padded64(m));
      for (u64* r : a.rows)
        for (std::size_t j = 0; j < m; ++j) r[j] = g() % 4 == 0 ? edges[g() % 8] : draw64(g);
      const std::vector<u64> b(a.rows[0], a.rows[0] + m);
      const std::vector<u64> b1(a.rows[1], a.rows[1] + m);
      const auto f = static_cast<u32>(g() % kP);
      k().scale_mod(a.rows[0], piv.rows[0], from, m, f, mod);
      for (std::size_t j = from; j < m; ++j)
        ASSERT_EQ(piv.rows[0][j], b[j] % kP * f % kP) << "m " << m << " from " << from;
      k().reduce_mod(a.rows.data(), 2, from, m, mod);
      for (std::size_t j = from; j < m; ++j) {
        ASSERT_EQ(a.rows[0][j], b[j] % kP) << "m " << m << " from " << from;
        ASSERT_EQ(a.rows[1][j], b1[j] % kP) << "m " << m << " from " << from;
      }
    }
}

// The determinant modulo 2^32 by the division-free Samuelson-Berkowitz
// recurrence on the characteristic polynomial, O(n^4) in wrapping uint32_t.
u32 berkowitz(const std::vector<u32>& a, std::size_t n) {
  auto at = [&](std::size_t i, std::size_t j) { return a[i * n + j]; };
  std::vector<u32> p = {1u, 0u - at(n - 1, n - 1)};
  for (std::size_t r = 2; r <= n; ++r) {
    const std::size_t s = n - r, q = r - 1;
    std::vector<u32> col(r + 1), v(q), w(q);
    col[0] = 1;
    col[1] = 0u - at(s, s);
    for (std::size_t i = 0; i < q; ++i) v[i] = at(s + 1 + i, s);
    for (std::size_t e = 2; e <= r; ++e) {
      u32 dot = 0;
      for (std::size_t i = 0; i < q; ++i) dot += at(s, s + 1 + i) * v[i];
      col[e] = 0u - dot;
      for (std::size_t i = 0; i < q; ++i) {
        w[i] = 0;
        for (std::size_t j = 0; j < q; ++j) w[i] += at(s + 1 + i, s + 1 + j) * v[j];
      }
      v.swap(w);
    }
    std::vector<u32> next(r + 1, 0);
    for (std::size_t i = 0; i <= r; ++i)
      for (std::size_t j = 0; j <= i && j < r; ++j) next[i] += col[i - j] * p[j];
    p.swap(next);
  }
  return n % 2 == 1 ? 0u - p[n] : p[n];
}

// Entries of every 2-adic valuation, so that pivots are chosen by their
// factors of two and shifted, with zeros among them; and even matrices,
// whose determinant vanishes modulo 2^32 from the 32nd order on.
TEST_P(IntKernels, DetMod32IsTheDeterminant) {
  std::mt19937 g(13);
  std::vector<std::size_t> sizes;
  for (std::size_t n = 1; n <= 36; ++n) sizes.push_back(n);
  for (std::size_t n : {47u, 63u, 64u, 65u, 80u}) sizes.push_back(n);
  for (std::size_t n : sizes)
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<u32> a(n * n);
      for (u32& x : a) {
        const auto v = static_cast<u32>(g());
        x = kind == 0 ? v : kind == 1 ? (g() % 5 == 0 ? 0 : v << (g() % 12)) : (v % 9) * 2;
      }
      PaddedRows<u32> rows(n, n, zu::detail::padded32(n));
      for (std::size_t i = 0; i < n; ++i)
        std::copy(a.begin() + static_cast<std::ptrdiff_t>(i * n),
                  a.begin() + static_cast<std::ptrdiff_t>(i * n + n), rows.rows[i]);
      ASSERT_EQ(k().det_mod32(rows.rows.data(), n), berkowitz(a, n))
          << "n " << n << " kind " << kind;
    }
}

std::string isa_case(const testing::TestParamInfo<isa>& info) {
  return zu::detail::isa_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Isas, IntKernels, testing::Values(isa::portable, isa::avx2, isa::avx512),
                         isa_case);

}  // namespace
