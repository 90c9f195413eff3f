// The exact rank of float and double matrices, and the verdicts that follow
// it, against fraction-free elimination in GMP integers on the matrix as
// stored: every element the binary fraction it is, NaN and -0 zero.

#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "oracle.h"
#include "support.h"
#include "zumatrix.h"

namespace {

using zu::Matrix;

template <class E>
Matrix<E> make(int n, int m, const std::function<double(int, int)>& f) {
  Matrix<E> a(n, m);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= m; ++j) a(i, j) = static_cast<E>(f(i, j));
  return a;
}

template <class E>
class ExactRank : public ::testing::Test {};
TYPED_TEST_SUITE(ExactRank, support::FloatingTypes, support::TypeName);

// Small-integer matrices whose rank the rounded steps got wrong, with the
// rank each has by construction.
TYPED_TEST(ExactRank, MatricesTheRoundedStepsMissed) {
  using E = TypeParam;
  struct known {
    std::string name;
    Matrix<E> a;
    int rank;
  };
  std::mt19937 g(7);
  std::uniform_int_distribution<int> digit(1, 9);
  auto half = [&](int n) {
    Matrix<E> a(n, n);
    int r = 0;
    for (int i = 1; i <= n; ++i) {
      const bool sum = i % 2 == 0 && i > 2;
      r += sum ? 0 : 1;
      for (int j = 1; j <= n; ++j)
        a(i, j) = sum ? a(i - 1, j) + a(i - 2, j) : static_cast<E>(digit(g));
    }
    return known{"half" + std::to_string(n), a, r};
  };
  // A product of unit triangular matrices of 0 and +-1: determinant 1.
  auto unimodular = [&](int n) {
    std::uniform_int_distribution<int> coin(-1, 1);
    Matrix<E> l(n, n), u(n, n);
    for (int i = 1; i <= n; ++i) {
      l(i, i) = u(i, i) = 1;
      for (int j = 1; j < i; ++j) {
        l(i, j) = static_cast<E>(coin(g) * (i - j < 3 ? 1 : 0));
        u(j, i) = static_cast<E>(coin(g) * (i - j < 3 ? 1 : 0));
      }
    }
    return known{"unimodular" + std::to_string(n), l * u, n};
  };
  std::vector<known> cases = {
      {"mod7",
       make<E>(13, 13, [](int i, int j) { return (3 * i + 2 * j) % 7 - 3 + (i == j) * 50; }), 13},
      {"mod101",
       make<E>(100, 100,
               [](int i, int j) { return (31 * i + 17 * j) % 101 - 50 + (i == j) * 1000; }),
       100},
      half(50),
      half(200),
      unimodular(200),
  };
  for (const known& c : cases) EXPECT_EQ(c.a.rank(), c.rank) << c.name;
}

TYPED_TEST(ExactRank, PeriodicDiagonalFamilyAtEverySize) {
  using E = TypeParam;
  for (int n = 2; n <= 120; ++n) {
    const auto a = make<E>(n, n, [](int i, int j) { return (i * j) % 11 + (i == j) * 20; });
    ASSERT_EQ(a.rank(), n) << n;
  }
}

// Exactly singular by construction, so every verdict must say so and inv()
// must refuse with its message.
TYPED_TEST(ExactRank, SingularByConstructionIsSingular) {
  using E = TypeParam;
  std::mt19937 g(11);
  std::uniform_int_distribution<int> small(-5, 5);
  for (int n : {8, 12, 16, 30}) {
    for (int rep = 0; rep < 10; ++rep) {
      auto a = make<E>(n, n, [&](int, int) { return small(g); });
      for (int j = 1; j <= n; ++j) a(n, j) = 2 * a(1, j) - 3 * a(2, j) + a(3, j);
      ASSERT_EQ(a.rank(), oracle::rank(a));
      EXPECT_EQ(a.sing(), a.rank() < n ? zu::TRUE : zu::FALSE);
      if (a.rank() < n) {
        EXPECT_EQ(support::cerr_of([&] { (void)a.inv(); }),
                  "Attempting to invert a singular matrix!\n");
      }
    }
  }
}

// Families against the oracle: uniform values with duplicated rows,
// integer rows scaled across the exponent range (dependent ones among
// them), the product of a tall and a wide factor (a rank whose relations
// are dense fractions), the primes the elimination uses as elements, and
// NaN, -0 and subnormals as the zero test sees them.
TYPED_TEST(ExactRank, FamiliesAgreeWithTheOracle) {
  using E = TypeParam;
  using lim = std::numeric_limits<E>;
  std::mt19937 g(5);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::uniform_int_distribution<int> small(-9, 9);
  const int span = lim::max_exponent - 4;
  std::uniform_int_distribution<int> scale(-span, span);
  std::vector<std::pair<std::string, Matrix<E>>> cases;
  for (int n : {5, 17, 40}) {
    auto dup = make<E>(n, n, [&](int, int) { return unit(g); });
    for (int i = 2; i <= n; i += 2)
      for (int j = 1; j <= n; ++j) dup(i, j) = dup(i - 1, j);
    cases.emplace_back("duplicated" + std::to_string(n), dup);
    auto scaled = make<E>(n, n + 3, [&](int, int) { return small(g); });
    for (int j = 1; j <= n + 3; ++j) scaled(n, j) = scaled(1, j) + scaled(2, j);
    for (int i = 1; i <= n; ++i) {
      const double f = std::ldexp(1.0, scale(g));
      for (int j = 1; j <= n + 3; ++j) scaled(i, j) = static_cast<E>(scaled(i, j) * f);
    }
    cases.emplace_back("scaled" + std::to_string(n), scaled);
    cases.emplace_back("scaled" + std::to_string(n) + ".T", scaled.T());
    const int k = n / 2;
    const auto tall = make<double>(n, k, [&](int, int) { return small(g); });
    const auto wide = make<double>(k, n, [&](int, int) { return small(g); });
    cases.emplace_back("product" + std::to_string(n), make<E>(n, n, [&](int i, int j) {
                         double s = 0;
                         for (int t = 1; t <= k; ++t) s += tall(i, t) * wide(t, j);
                         return s;
                       }));
  }
  // The first primes below 2^28 as a diagonal: singular modulo each of them.
  cases.emplace_back("primes", make<E>(3, 3, [](int i, int j) {
                       const double p[] = {268435399, 268435367, 268435361};
                       return i == j ? static_cast<double>(static_cast<E>(p[i - 1])) : 0.0;
                     }));
  const E nan = lim::quiet_NaN(), tiny = lim::denorm_min(), big = lim::max();
  cases.emplace_back("zeros", Matrix<E>{{nan, 1, -0.0f}, {2, 0, 1}, {4, nan, 2}});
  cases.emplace_back("extremes", Matrix<E>{{tiny, big}, {big, tiny}});
  cases.emplace_back("extremes dependent", Matrix<E>{{tiny, 2 * tiny, 0}, {big / 2, big, 0}});
  for (const auto& [name, a] : cases) EXPECT_EQ(a.rank(), oracle::rank(a)) << name;
}

TYPED_TEST(ExactRank, VerdictsAgreeWithTheRank) {
  using E = TypeParam;
  const E inf = std::numeric_limits<E>::infinity();
  // A regular matrix the steps called singular, and the rule for
  // infinities: the count of nonzero rows of the steps, as step() shows.
  const auto a =
      make<E>(13, 13, [](int i, int j) { return (3 * i + 2 * j) % 7 - 3 + (i == j) * 50; });
  EXPECT_EQ(a.reg(), zu::TRUE);
  EXPECT_EQ(support::cerr_of([&] { (void)a.inv(); }), "");
  const Matrix<E> with_inf{{inf, 1}, {inf, 1}};
  EXPECT_EQ(with_inf.rank(), 1);
  EXPECT_EQ(with_inf.sing(), zu::TRUE);
  const Matrix<E> wide_inf{{1, 2}, {inf, 3}};
  EXPECT_EQ(wide_inf.rank(), 2);
}

// ad - bc is the product of the first two primes below 2^28, so modulo
// each the second row is 29 times the first: a relation with a small
// factor that no bound on it can let through, since the rank is 2.
TEST(ExactRankDouble, RelationThatHoldsOnlyModuloThePrimes) {
  const Matrix<double> a{{2484743270564015.0, 1}, {2, 29}};
  EXPECT_EQ(a.rank(), 2);
  EXPECT_EQ(a.reg(), zu::TRUE);
}

}  // namespace
