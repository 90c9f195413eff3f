#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "integral.h"
#include "model.h"
#include "support.h"
#include "zumatrix.h"

namespace {

using integral::times_is_identity;
using model::identical;
using model::mat;
using model::text;
using support::CaseName;
using support::cerr_of;
using zu::Matrix;

// The right half of the canonical form of [A | I]: what inv() gives where
// the inverse is not a matrix of ints, stated through the public canon().
Matrix<int> canonical_right_half(const Matrix<int>& a) {
  const int n = a.nrows();
  Matrix<int> m(n, 2 * n);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) m(i, j) = a(i, j);
    m(i, n + i) = 1;
  }
  const Matrix<int> c = m.canon();
  Matrix<int> r(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) r(i, j) = c(i, n + j);
  return r;
}

struct HandCase {
  const char* name;
  int n;
  std::vector<double> in, out;
};
void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

constexpr double kMax = INT_MAX, kMin = INT_MIN;

// det = +-1, with the inverse worked out by hand (the adjugate over det).
const HandCase kIntegral[] = {
    {"ThreeFourTwoThree", 2, {3, 4, 2, 3}, {3, -4, -2, 3}},
    {"DetMinusOne", 2, {1, 2, 1, 1}, {-1, 2, 1, -1}},
    {"MinusOne", 1, {-1}, {-1}},
    {"Swap", 3, {0, 1, 0, 1, 0, 0, 0, 0, 1}, {0, 1, 0, 1, 0, 0, 0, 0, 1}},
    {"Cycle", 3, {0, 1, 0, 0, 0, 1, 1, 0, 0}, {0, 0, 1, 1, 0, 0, 0, 1, 0}},
    {"ThreeByThree", 3, {2, 3, 1, 1, 2, 1, 1, 1, 1}, {1, -2, 1, 0, 1, -1, -1, 1, 1}},
    // Elements at both ends of int, in A and in its inverse.
    {"NearIntMax", 2, {kMax, kMax - 1, 1, 1}, {1, -(kMax - 1), -1, kMax}},
    {"IntMinInTheInverse", 2, {-1, kMin, 0, 1}, {-1, kMin, 0, 1}},
};

class IntegralInverse : public testing::TestWithParam<HandCase> {};

TEST_P(IntegralInverse, IsExact) {
  const HandCase& c = GetParam();
  const auto a = mat<int>(c.n, c.n, c.in);
  const auto want = mat<int>(c.n, c.n, c.out);
  ASSERT_TRUE(times_is_identity(a, want)) << "the hand value is wrong";
  Matrix<int> x(0, 0);
  EXPECT_EQ(cerr_of([&] { x = a.inv(); }), "");
  EXPECT_TRUE(identical(x, want));
}

INSTANTIATE_TEST_SUITE_P(Cases, IntegralInverse, testing::ValuesIn(kIntegral), CaseName());

// 268435399, the largest prime below 2^28, and its inverse modulo 2^32.
constexpr double kPrime = 268435399, kPrimeInverse = 937169399;

// det != +-1: the canonical form's truncating divisions, by hand. Row by
// row the reduction divides each row by its pivot, truncating, before it
// clears the column above, so a diagonal entry other than +-1 leaves zeros.
const HandCase kFallback[] = {
    // (1, 2 | 1, 0), (0, -2 | -3, 1): the second row divided by -2 is
    // (0, 1 | 1, 0), which clears the first to (1, 0 | -1, 0).
    {"DetMinusTwo", 2, {1, 2, 3, 4}, {-1, 0, 1, 0}},
    // (3, 1 | 1, 0) divided by 3 is (1, 0 | 0, 0); (0, 2 | -1, 3) by 2 is
    // (0, 1 | 0, 1).
    {"DetTwo", 2, {3, 1, 1, 1}, {0, 0, 0, 1}},
    {"DetTwoDiagonal", 2, {2, 0, 0, 1}, {0, 0, 0, 1}},
    // det is 2^32 - 1 and 2^32 + 1, congruent to -1 and 1 modulo 2^32.
    {"DetMinusOneModulo2To32", 2, {65535, 0, 0, 65537}, {0, 0, 0, 0}},
    {"DetOneModulo2To32", 2, {641, 0, 0, 6700417}, {0, 0, 0, 0}},
    // det is 1 modulo 2^32 and 0 modulo the prime, yet A is regular.
    {"SingularModuloAPrime", 2, {kPrime, 0, 0, kPrimeInverse}, {0, 0, 0, 0}},
};

class TruncatingInverse : public testing::TestWithParam<HandCase> {};

TEST_P(TruncatingInverse, IsTheCanonicalFormsWithoutMessage) {
  const HandCase& c = GetParam();
  const auto a = mat<int>(c.n, c.n, c.in);
  Matrix<int> x(0, 0);
  EXPECT_EQ(cerr_of([&] { x = a.inv(); }), "");
  EXPECT_TRUE(identical(x, mat<int>(c.n, c.n, c.out)));
}

INSTANTIATE_TEST_SUITE_P(Cases, TruncatingInverse, testing::ValuesIn(kFallback), CaseName());

struct SingularCase {
  const char* name;
  int n;
  std::vector<double> in;
};
void PrintTo(const SingularCase& c, std::ostream* os) { *os << c.name; }

const SingularCase kSingular[] = {
    {"Zero", 1, {0}},
    {"DependentRows", 2, {1, 2, 2, 4}},
    {"SumOfRows", 3, {1, 2, 3, 0, 1, 1, 1, 3, 4}},
    {"ZeroColumn", 3, {1, 0, 2, 3, 0, 1, 5, 0, 7}},
};

class SingularInverse : public testing::TestWithParam<SingularCase> {};

TEST_P(SingularInverse, WritesTheMessageAndGivesOneZero) {
  const SingularCase& c = GetParam();
  const auto a = mat<int>(c.n, c.n, c.in);
  Matrix<int> x(0, 0);
  EXPECT_EQ(cerr_of([&] { x = a.inv(); }), "Attempting to invert a singular matrix!\n");
  EXPECT_TRUE(identical(x, mat<int>(1, 1, {0})));
}

INSTANTIATE_TEST_SUITE_P(Cases, SingularInverse, testing::ValuesIn(kSingular), CaseName());

// det = 1, but an element of the inverse lies beyond int: the canonical
// form's result, as where det != +-1. In the last case that element,
// a b = p q + 738192323 for the two largest primes p, q below 2^28, is
// congruent to an int modulo both, and only A X = I tells it apart.
const SingularCase kBeyondInt[] = {
    {"TwoToThe31", 2, {1, kMin, 0, 1}},
    {"TwoToThe32", 3, {1, 65536, 0, 0, 1, 65536, 0, 0, 1}},
    {"CongruentToAnInt", 3, {1, 1073741827, 0, 0, 1, 67108828, 0, 0, 1}},
};

class BeyondIntInverse : public testing::TestWithParam<SingularCase> {};

TEST_P(BeyondIntInverse, IsTheCanonicalFormsWithoutMessage) {
  const SingularCase& c = GetParam();
  const auto a = mat<int>(c.n, c.n, c.in);
  Matrix<int> x(0, 0);
  EXPECT_EQ(cerr_of([&] { x = a.inv(); }), "");
  EXPECT_TRUE(identical(x, canonical_right_half(a)));
  EXPECT_FALSE(times_is_identity(a, x));
}

INSTANTIATE_TEST_SUITE_P(Cases, BeyondIntInverse, testing::ValuesIn(kBeyondInt), CaseName());

#ifdef ZUMATRIX_HAVE_GMP
// A matrix of det +-1: the product of a unit lower and a unit upper
// triangular matrix, each with up to `per_row` entries in [-2, 2] off the
// diagonal of each row, its rows shuffled and one of them negated when
// `negate`.
Matrix<int> unimodular(int n, unsigned seed, int per_row, bool negate) {
  std::mt19937 gen(seed);
  auto below = [&](int k) { return static_cast<int>(gen() % static_cast<unsigned>(k)); };
  Matrix<int> l(n, n), u(n, n);
  for (int i = 1; i <= n; ++i) {
    l(i, i) = u(i, i) = 1;
    for (int k = 0; k < per_row; ++k) {
      if (i > 1) l(i, 1 + below(i - 1)) = below(5) - 2;
      if (i < n) u(i, i + 1 + below(n - i)) = below(5) - 2;
    }
  }
  const Matrix<int> p = l * u;
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i + 1;
  for (int i = n - 1; i > 0; --i)
    std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(below(i + 1))]);
  Matrix<int> a(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      a(i, j) = (negate && i == 1 ? -1 : 1) * p(order[static_cast<std::size_t>(i - 1)], j);
  return a;
}

struct ProductCase {
  const char* name;
  int n, per_row;
  bool negate;
  integral::kind what;
};
void PrintTo(const ProductCase& c, std::ostream* os) { *os << c.name; }

const ProductCase kProducts[] = {
    {"One", 1, 1, true, integral::kind::ints},
    {"Two", 2, 1, false, integral::kind::ints},
    {"Three", 3, 2, true, integral::kind::ints},
    {"Five", 5, 2, false, integral::kind::ints},
    {"Eight", 8, 3, true, integral::kind::ints},
    {"Thirteen", 13, 2, false, integral::kind::ints},
    {"Twenty", 20, 2, true, integral::kind::ints},
    {"ThirtyThree", 33, 1, false, integral::kind::ints},
    {"FortySeven", 47, 1, true, integral::kind::ints},
    {"Sixty", 60, 1, false, integral::kind::ints},
    {"SixtySparse", 60, 2, true, integral::kind::ints},
    {"FiftyDense", 50, 10, true, integral::kind::ints},
    {"FortyBeyondInt", 40, 10, false, integral::kind::beyond_int},
    {"FiftyBeyondInt", 50, 20, true, integral::kind::beyond_int},
};

class UnimodularProduct : public testing::TestWithParam<ProductCase> {};

// Against GMP's exact inverse; where that holds an element beyond int, the
// canonical form's result.
TEST_P(UnimodularProduct, AgreesWithTheExactInverse) {
  const ProductCase& c = GetParam();
  const Matrix<int> a =
      unimodular(c.n, static_cast<unsigned>(c.n * 31 + c.per_row), c.per_row, c.negate);
  const integral::inverse want = integral::exact_inverse(a);
  ASSERT_EQ(want.what, c.what) << "the case no longer builds what it is meant to";
  Matrix<int> x(0, 0);
  EXPECT_EQ(cerr_of([&] { x = a.inv(); }), "");
  if (want.what == integral::kind::ints) {
    Matrix<int> w(c.n, c.n);
    for (int i = 1; i <= c.n; ++i)
      for (int j = 1; j <= c.n; ++j)
        w(i, j) = want.x[static_cast<std::size_t>((i - 1) * c.n + (j - 1))];
    EXPECT_TRUE(identical(x, w)) << text(a);
  } else {
    EXPECT_TRUE(identical(x, canonical_right_half(a))) << text(a);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnimodularProduct, testing::ValuesIn(kProducts), CaseName());
#endif

}  // namespace
