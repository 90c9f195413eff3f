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

}  // namespace
