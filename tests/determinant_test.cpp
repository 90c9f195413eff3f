#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "model.h"
#include "reference.h"
#include "support.h"
#include "unbounded.h"
#include "zumatrix.h"

namespace {

using support::CaseName;
using support::cerr_of;
using support::ElementTypes;
using support::TypeName;

using model::mat;
using model::same_bits;
using model::text;
using model::to_ref;
using zu::Matrix;

template <class E>
class DeterminantTyped : public testing::Test {};
TYPED_TEST_SUITE(DeterminantTyped, ElementTypes, TypeName);

struct DetCase {
  const char* name;
  int rows, cols;
  std::vector<double> in;
  double det;
  const char* err;
};
void PrintTo(const DetCase& c, std::ostream* os) { *os << c.name; }

const DetCase kDetCases[] = {
    {"NotSquare",
     2,
     3,
     {1, 2, 3, 4, 5, 6},
     0,
     "Can't calculate determinant of non-square matrix!\n"},
    {"Empty", 0, 0, {}, 0, ""},
    {"One", 1, 1, {5}, 5, ""},
    {"Two", 2, 2, {1, 2, 3, 4}, -2, ""},
    {"Diagonal", 3, 3, {2, 0, 0, 0, 3, 0, 0, 0, 4}, 24, ""},
    {"Identity4", 4, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 1, ""},
    {"EqualRows4", 4, 4, {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 9, 1, 2, 5}, 0, ""},
    {"Permuted5",
     5,
     5,
     {0, 0, 3, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 5, 0, 0, 0, 0, 0, 0, 4, 0},
     120,
     ""},
};

class Determinant : public testing::TestWithParam<DetCase> {};

template <class E>
void check_det(const DetCase& c) {
  SCOPED_TRACE(typeid(E).name());
  const auto a = mat<E>(c.rows, c.cols, c.in);
  E d = E(7);
  EXPECT_EQ(cerr_of([&] { d = a.det(); }), c.err);
  EXPECT_EQ(d, static_cast<E>(c.det));
}

TEST_P(Determinant, AllElementTypes) {
  check_det<int>(GetParam());
  check_det<float>(GetParam());
  check_det<double>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, Determinant, testing::ValuesIn(kDetCases), CaseName());

// Up to 8 x 8 the expansion of the literal model is cheap enough for every
// random matrix, and the library must give its bits whatever the range.
TYPED_TEST(DeterminantTyped, AgreesWithTheLiteralModel) {
  model::each_random<TypeParam>([](const Matrix<TypeParam>& a) {
    if (a.nrows() == a.ncols() && a.nrows() <= 8) {
      ref::trace td;
      EXPECT_TRUE(same_bits(a.det(), ref::det(to_ref(a), td))) << text(a);
    }
  });
}

// From 9 x 9 on the determinant is LU's, next to the expansion's (int
// keeps its exact value modulo 2^32).
TYPED_TEST(DeterminantTyped, NineByNineNextToTheExpansion) {
  using E = TypeParam;
  model::random_matrices<E> gen(99);
  const Matrix<E> a = gen.next(9, 9);
  ref::trace t;
  const E want = ref::det(to_ref(a), t);
  if constexpr (support::is_int<E>())
    EXPECT_EQ(a.det(), want);
  else
    EXPECT_NEAR(a.det(), want, 64 * std::numeric_limits<E>::epsilon() * std::fabs(want));
}

// Both sides of the switch from the expansion to LU (after 8 x 8) give
// exact powers of two for a scaled identity.
TYPED_TEST(DeterminantTyped, ScaledIdentityOnBothSidesOfTheSwitch) {
  using E = TypeParam;
  for (int n : {8, 9, 20, 21}) {
    Matrix<E> a(n, n);
    for (int i = 1; i <= n; ++i) a(i, i) = 2;
    EXPECT_EQ(a.det(), static_cast<E>(std::ldexp(1.0, n))) << n;
  }
}

// The int determinant is exact modulo 2^32 at every size: a permuted
// triangular matrix has the signed product of its diagonal.
TEST(DeterminantInt, ModuloTwoToThe32) {
  const int n = 40;
  std::mt19937 gen(8);
  Matrix<int> a(n, n);
  std::uint32_t want = 1;
  for (int i = 1; i <= n; ++i) {
    for (int j = i; j <= n; ++j) a(i, j) = static_cast<int>(gen() % 1000) - 500;
    if (a(i, i) == 0) a(i, i) = 7;
    want *= static_cast<std::uint32_t>(a(i, i));
  }
  // Reversing the order of 40 rows is 20 exchanges: the sign stays.
  Matrix<int> b(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) b(i, j) = a(n + 1 - i, j);
  EXPECT_EQ(static_cast<std::uint32_t>(b.det()), want);
  EXPECT_EQ(static_cast<std::uint32_t>(a.det()), want);
}

TEST(DeterminantInt, ElementsAtTheEndsOfTheRange) {
  const double hi = INT_MAX;
  // (2^31 - 1)^2 - 1 is a multiple of 2^32.
  EXPECT_EQ(mat<int>(2, 2, {hi, 1, 1, hi}).det(), 0);
}

// Determinants beyond the expansion's sizes whose running product would
// leave the range in one order or the other; the determinant itself is
// about 1. Ones above the diagonal leave it unchanged and give the
// elimination work to do.
struct DetRangeCase {
  const char* name;
  bool is_float;
  std::vector<double> diagonal;
  bool upper_ones;
};
void PrintTo(const DetRangeCase& c, std::ostream* os) { *os << c.name; }

std::vector<double> runs(std::initializer_list<std::pair<double, int>> parts) {
  std::vector<double> v;
  for (const auto& [x, count] : parts) v.insert(v.end(), static_cast<std::size_t>(count), x);
  return v;
}

const DetRangeCase kDetRange[] = {
    {"HugeFirst", false, runs({{1e200, 9}, {1e-200, 9}, {1, 3}}), false},
    {"TinyFirst", false, runs({{1e-200, 9}, {1e200, 9}, {1, 3}}), false},
    {"HugeFirstFloat", true, runs({{1e38, 9}, {1e-38, 9}, {1, 3}}), false},
    {"TinyFirstFloat", true, runs({{1e-38, 9}, {1e38, 9}, {1, 3}}), false},
    {"UnderflowBesideLarge", false, runs({{1e-300, 5}, {1e300, 5}, {3, 2}}), true},
    {"UnderflowBesideLargeFloat", true, runs({{1e-30, 6}, {1e30, 6}, {0.5, 2}}), true},
    {"SubnormalsBesideLarge", false, runs({{4.9e-324, 1}, {1e300, 1}, {1e8, 8}}), true},
};

class DetRange : public testing::TestWithParam<DetRangeCase> {};

// Within 8 units in the last place of the exact determinant of the stored
// values (the product of the diagonal, formed with an unbounded exponent).
template <class E>
void check_det_range(const DetRangeCase& c) {
  const int n = static_cast<int>(c.diagonal.size());
  Matrix<E> a(n, n);
  unbounded::num want = unbounded::from(1.0);
  for (int i = 1; i <= n; ++i) {
    a(i, i) = static_cast<E>(c.diagonal[static_cast<std::size_t>(i - 1)]);
    want =
        unbounded::narrow<E>(unbounded::mul(want, unbounded::from(static_cast<double>(a(i, i)))));
    for (int j = i + 1; c.upper_ones && j <= n; ++j) a(i, j) = 1;
  }
  const E w = unbounded::to<E>(want, 0);
  ASSERT_TRUE(std::isfinite(w) && w != 0);
  const E d = a.det();
  EXPECT_NEAR(static_cast<double>(d), static_cast<double>(w),
              8 * std::numeric_limits<E>::epsilon() * std::fabs(static_cast<double>(w)));
}

TEST_P(DetRange, OnlyTheDeterminantItselfCanLeaveTheRange) {
  if (GetParam().is_float)
    check_det_range<float>(GetParam());
  else
    check_det_range<double>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, DetRange, testing::ValuesIn(kDetRange), CaseName());

}  // namespace
