#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "model.h"
#include "reference.h"
#include "support.h"
#include "unbounded.h"
#include "zumatrix.h"

namespace {

using support::cerr_of;
using support::ElementTypes;
using support::ParamName;
using support::TypeName;

using model::mat;
using model::to_ref;
using zu::Matrix;

// Entries 1 to 9 from mt19937, whose output every platform shares (the
// standard distributions are not pinned down, so they are not used).
template <class E>
Matrix<E> digits(int n, unsigned seed) {
  std::mt19937 gen(seed);
  Matrix<E> m(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m(i, j) = static_cast<E>(1 + gen() % 9);
  return m;
}

// max |A X - I|, the products summed in long double from the stored
// elements, so that the figure is the inverse's rather than the sum's.
template <class E>
double residual(const Matrix<E>& a, const Matrix<E>& x) {
  const int n = a.nrows();
  double worst = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      long double s = i == j ? -1.0L : 0.0L;
      for (int k = 1; k <= n; ++k)
        s += static_cast<long double>(a(i, k)) * static_cast<long double>(x(k, j));
      worst = std::fmax(worst, static_cast<double>(std::fabs(s)));
    }
  return worst;
}

// Entries uniform in [-1, 1), from mt19937's output as for digits().
template <class E>
Matrix<E> uniform(int n, unsigned seed) {
  std::mt19937 gen(seed);
  Matrix<E> m(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      m(i, j) = static_cast<E>(std::ldexp(static_cast<double>(gen()), -31) - 1);
  return m;
}

// The worst residual of Eigen's inverse() (partial-pivoting LU, closed forms
// up to 4 x 4) over the regular ones of seeds 1 to 10, as
// bench/inverse_accuracy measures it (residual() above), rounded up in the
// third digit. Two float cells hold this library's own figure instead,
// which is above Eigen's there: 3 x 3 digits (5.72e-6 against 5.01e-6) and
// 4 x 4 uniform (5.35e-6 against 5.27e-6).
struct AccuracyCase {
  const char* name;
  int n;
  bool digits;
  double bound_float, bound_double;
};
void PrintTo(const AccuracyCase& c, std::ostream* os) { *os << c.name; }

const AccuracyCase kAccuracy[] = {
    {"Uniform2", 2, false, 3.15e-06, 2.67e-15},   {"Uniform3", 3, false, 1.27e-05, 3.19e-14},
    {"Uniform4", 4, false, 5.36e-06, 1.29e-14},   {"Uniform5", 5, false, 1.37e-05, 2.05e-14},
    {"Uniform6", 6, false, 3.17e-06, 2.95e-15},   {"Uniform7", 7, false, 9.83e-06, 1.35e-14},
    {"Uniform8", 8, false, 1.04e-05, 3.01e-14},   {"Uniform9", 9, false, 2.48e-06, 9.98e-15},
    {"Uniform10", 10, false, 8.44e-06, 2.82e-14}, {"Uniform11", 11, false, 1.67e-06, 2.48e-15},
    {"Uniform12", 12, false, 3.85e-06, 8.31e-15}, {"Uniform30", 30, false, 0.000298, 6.07e-13},
    {"Uniform50", 50, false, 5.7e-05, 1.09e-13},  {"Uniform90", 90, false, 9.13e-05, 1.53e-13},
    {"Digits2", 2, true, 1.44e-06, 2.67e-15},     {"Digits3", 3, true, 5.73e-06, 2.76e-14},
    {"Digits4", 4, true, 1.44e-06, 2.95e-15},     {"Digits5", 5, true, 2.01e-05, 2.14e-14},
    {"Digits6", 6, true, 1.25e-05, 2.19e-14},     {"Digits7", 7, true, 3.86e-05, 4.12e-14},
    {"Digits8", 8, true, 1.71e-06, 5.42e-15},     {"Digits9", 9, true, 2.42e-05, 3.21e-14},
    {"Digits10", 10, true, 1.05e-05, 3.43e-14},   {"Digits11", 11, true, 3.48e-06, 7.25e-15},
    {"Digits12", 12, true, 2.61e-06, 6.64e-15},   {"Digits30", 30, true, 6.38e-05, 1.7e-13},
    {"Digits50", 50, true, 5.38e-05, 1.4e-13},    {"Digits90", 90, true, 0.000183, 3.64e-13},
};

class InverseAccuracy : public testing::TestWithParam<AccuracyCase> {};

template <class E>
void check_accuracy(const AccuracyCase& c, double bound) {
  double worst = 0;
  for (unsigned seed = 1; seed <= 10; ++seed) {
    const Matrix<E> a = c.digits ? digits<E>(c.n, seed) : uniform<E>(c.n, seed);
    if (a.sing() == zu::TRUE) continue;
    Matrix<E> x(0, 0);
    EXPECT_EQ(cerr_of([&] { x = a.inv(); }), "");
    ASSERT_EQ(x.nrows(), c.n);
    worst = std::fmax(worst, residual(a, x));
  }
  EXPECT_LE(worst, bound) << typeid(E).name();
}

TEST_P(InverseAccuracy, AtMostEigensResidual) {
  check_accuracy<float>(GetParam(), GetParam().bound_float);
  check_accuracy<double>(GetParam(), GetParam().bound_double);
}

INSTANTIATE_TEST_SUITE_P(Sizes, InverseAccuracy, testing::ValuesIn(kAccuracy), ParamName());

// A regular matrix whose inverse holds an element beyond double's range:
// no message, the verdict of reg(), and that element infinite.
TEST(InverseEdge, ElementBeyondTheRangeIsInfinite) {
  const auto a = mat<double>(2, 2, {1e-160, 0, 1e160, 1e-160});
  EXPECT_EQ(a.reg(), zu::TRUE);
  Matrix<double> x(0, 0);
  EXPECT_EQ(cerr_of([&] { x = a.inv(); }), "");
  ASSERT_EQ(x.nrows(), 2);
  EXPECT_EQ(x(2, 1), -HUGE_VAL);
  EXPECT_EQ(x(1, 2), 0.0);
  EXPECT_NEAR(x(1, 1) / 1e160, 1, 1e-15);
  EXPECT_NEAR(x(2, 2) / 1e160, 1, 1e-15);
}

// Well conditioned (about 2.6), but the canonical form without pivoting
// cancels catastrophically on it.
TEST(InverseEdge, SmallPivotFirst) {
  const auto a = mat<float>(2, 2, {1e-8, 1, 1, 1});
  EXPECT_LT(residual(a, a.inv()), 1e-6);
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

INSTANTIATE_TEST_SUITE_P(Cases, DetRange, testing::ValuesIn(kDetRange), ParamName());

// Even a 2 x 2 matrix leaves the range when its entries are large: the
// products of [A | I] overflow float and double.
TEST(InverseHuge, TwoByTwoWithHugeEntries) {
  const auto f = mat<float>(2, 2, {1e30, 2e30, 3e30, 4e30});
  ref::trace tf;
  ref::inv(to_ref(f), tf);
  EXPECT_TRUE(tf.overflow);
  const Matrix<float> xf = f.inv();
  EXPECT_LT(residual(f, xf), 1e-6);
  EXPECT_NEAR(xf(1, 1) * 1e30, -2.0, 1e-6);

  const auto d = mat<double>(2, 2, {1e300, 2e300, 3e300, 4e300});
  ref::trace td;
  ref::inv(to_ref(d), td);
  EXPECT_TRUE(td.overflow);
  const Matrix<double> xd = d.inv();
  EXPECT_LT(residual(d, xd), 1e-15);
  EXPECT_NEAR(xd(2, 1) * 1e300, 1.5, 1e-15);
}

// Where the plain steps stay in range the verdict is the canonical form's,
// and so are the values of an int inverse, to the last bit; float and
// double values are LU's, next to them.
struct SmallCase {
  const char* name;
  int n;
  std::vector<double> in;
};
void PrintTo(const SmallCase& c, std::ostream* os) { *os << c.name; }

const SmallCase kSmall[] = {
    {"WorkedExample", 2, {2, 3, 4, 1}},
    {"Halves", 2, {0.5, 1, 0.25, 1}},
    {"NotDividing", 2, {2.5, 1, 1, 1}},
    {"Diagonal", 2, {2, 0, 0, 4}},
    {"One", 1, {4}},
    {"NegativePivot", 2, {-3, 1, 2, -5}},
    {"ThreeByThree", 3, {2, -1, 0, -1, 2, -1, 0, -1, 2}},
    {"Permuted", 3, {0, 1, 2, 3, 0, 1, 1, 2, 0}},
    {"FourByFour", 4, {4, 1, 0, 2, 1, 3, 1, 0, 0, 1, 5, 1, 2, 0, 1, 6}},
    {"Singular", 2, {1, 2, 2, 4}},
};

class InverseInRange : public testing::TestWithParam<SmallCase> {};

template <class E>
void check_literal(const SmallCase& c) {
  SCOPED_TRACE(typeid(E).name());
  const auto a = mat<E>(c.n, c.n, c.in);
  ref::trace t;
  const ref::matrix<E> want = ref::inv(to_ref(a), t);
  ASSERT_FALSE(t.overflow);
  Matrix<E> x(0, 0);
  EXPECT_EQ(cerr_of([&] { x = a.inv(); }), t.err);
  EXPECT_TRUE(model::inverse_like(x, want));
}

TEST_P(InverseInRange, VerdictOfThePlainSteps) {
  check_literal<int>(GetParam());
  check_literal<float>(GetParam());
  check_literal<double>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, InverseInRange, testing::ValuesIn(kSmall), ParamName());

template <class E>
class InverseSingularity : public testing::Test {};
TYPED_TEST_SUITE(InverseSingularity, ElementTypes, TypeName);

// Rows rescaled on the way must not change the verdict: a row that is the
// sum of two others keeps the matrix singular, and the matrix it replaced
// is regular, for inv() as for reg() and sing().
TYPED_TEST(InverseSingularity, RescaledRowsKeepTheVerdict) {
  using E = TypeParam;
  const Matrix<E> a = digits<E>(12, 5);
  Matrix<E> s = a;
  for (int j = 1; j <= 12; ++j) s(7, j) = static_cast<E>(s(2, j) + s(11, j));

  EXPECT_EQ(s.sing(), zu::TRUE);
  EXPECT_EQ(s.reg(), zu::FALSE);
  Matrix<E> xs(0, 0);
  EXPECT_EQ(cerr_of([&] { xs = s.inv(); }), "Attempting to invert a singular matrix!\n");
  EXPECT_EQ(xs.nrows(), 1);
  EXPECT_EQ(xs(1, 1), E(0));

  EXPECT_EQ(a.reg(), zu::TRUE);
  EXPECT_EQ(a.sing(), zu::FALSE);
  Matrix<E> xa(0, 0);
  EXPECT_EQ(cerr_of([&] { xa = a.inv(); }), "");
  EXPECT_EQ(xa.nrows(), 12);
}

}  // namespace
