#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "exact.h"
#include "integral.h"
#include "model.h"
#include "reference.h"
#include "residual.h"
#include "support.h"
#include "zumatrix.h"

namespace {

using support::CaseName;
using support::cerr_of;
using support::digits;
using support::ElementTypes;
using support::FloatingTypes;
using support::is_int;
using support::TypeName;

using model::identical;
using model::mat;
using model::residual;
using model::text;
using model::to_ref;
using zu::Matrix;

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
// third digit. The inverse may reach twice that: its elements are the
// exact ones rounded, which need not be the neighbours of least residual.
struct AccuracyCase {
  const char* name;
  int n;
  bool digits;
  double bound_float, bound_double;
};
void PrintTo(const AccuracyCase& c, std::ostream* os) { *os << c.name; }

const AccuracyCase kAccuracy[] = {
    {"Uniform2", 2, false, 3.15e-06, 2.67e-15},   {"Uniform3", 3, false, 1.27e-05, 3.19e-14},
    {"Uniform4", 4, false, 5.28e-06, 1.29e-14},   {"Uniform5", 5, false, 1.37e-05, 2.05e-14},
    {"Uniform6", 6, false, 3.17e-06, 2.95e-15},   {"Uniform7", 7, false, 9.83e-06, 1.35e-14},
    {"Uniform8", 8, false, 1.04e-05, 3.01e-14},   {"Uniform9", 9, false, 2.48e-06, 9.98e-15},
    {"Uniform10", 10, false, 8.44e-06, 2.82e-14}, {"Uniform11", 11, false, 1.67e-06, 2.48e-15},
    {"Uniform12", 12, false, 3.85e-06, 8.31e-15}, {"Uniform30", 30, false, 0.000298, 6.07e-13},
    {"Uniform50", 50, false, 5.7e-05, 1.09e-13},  {"Uniform90", 90, false, 9.13e-05, 1.53e-13},
    {"Digits2", 2, true, 1.44e-06, 2.67e-15},     {"Digits3", 3, true, 5.02e-06, 2.76e-14},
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
  EXPECT_LE(worst, 2 * bound) << typeid(E).name();
}

TEST_P(InverseAccuracy, AtMostEigensResidual) {
  check_accuracy<float>(GetParam(), GetParam().bound_float);
  check_accuracy<double>(GetParam(), GetParam().bound_double);
}

INSTANTIATE_TEST_SUITE_P(Sizes, InverseAccuracy, testing::ValuesIn(kAccuracy), CaseName());

#ifdef ZUMATRIX_HAVE_QUAD
// Against the quad-precision inverse, on the matrices of condition below
// 1e4: float elements are the exact inverse rounded to nearest in 99.9 %
// of each matrix and none is further than 0.51 ulp of its column's largest
// element; double in 99 %, none further than 1 ulp.
TEST_P(InverseAccuracy, CorrectlyRounded) {
  const AccuracyCase& c = GetParam();
  auto check = [&](auto e, double share, double ulps) {
    using E = decltype(e);
    for (unsigned seed = 1; seed <= 10; ++seed) {
      const Matrix<E> a = c.digits ? digits<E>(c.n, seed) : uniform<E>(c.n, seed);
      if (a.sing() == zu::TRUE) continue;
      const auto q = exact::inverse(a);
      ASSERT_FALSE(q.empty());
      const Matrix<E> x = a.inv();
      const exact::closeness got = exact::compare(a, q, [&](int i, int j) { return x(i, j); });
      if (got.cond >= 1e4) continue;
      EXPECT_GE(got.share_rounded, share) << typeid(E).name() << " seed " << seed;
      EXPECT_LE(got.worst_ulps, ulps) << typeid(E).name() << " seed " << seed;
    }
  };
  check(0.0f, 0.999, 0.51);
  check(0.0, 0.99, 1.0);
}
#endif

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

// The int inverse the literal model predicts: the exact inverse where that
// is a matrix of ints, elsewhere the canonical form's, to the last bit.
// With GMP the exact inverse decides; without it a result with A X = I is
// taken as that inverse.
testing::AssertionResult int_inverse_like(const Matrix<int>& a, const Matrix<int>& x,
                                          const ref::matrix<int>& canonical) {
#ifdef ZUMATRIX_HAVE_GMP
  const integral::inverse e = integral::exact_inverse(a);
  if (e.what == integral::kind::ints) {
    const int n = a.nrows();
    ref::matrix<int> w(n, n);
    w.a = e.x;
    return identical(x, w);
  }
#else
  if (integral::times_is_identity(a, x)) return testing::AssertionSuccess();
#endif
  return identical(x, canonical);
}

template <class E>
testing::AssertionResult inverse_like(const Matrix<E>& a, const Matrix<E>& x,
                                      const ref::matrix<E>& want) {
  if constexpr (is_int<E>())
    return int_inverse_like(a, x, want);
  else
    return model::inverse_like(x, want);
}

// Where the plain steps stay in range the verdict is the canonical form's,
// and so are the values of an int inverse other than an exact one of ints,
// to the last bit; float and double values are LU's, next to them.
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
  EXPECT_TRUE(inverse_like(a, x, want));
}

TEST_P(InverseInRange, VerdictOfThePlainSteps) {
  check_literal<int>(GetParam());
  check_literal<float>(GetParam());
  check_literal<double>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, InverseInRange, testing::ValuesIn(kSmall), CaseName());

template <class E>
class InverseTyped : public testing::Test {};
TYPED_TEST_SUITE(InverseTyped, ElementTypes, TypeName);

// The square matrix without rows: reg() and sing() pass on the
// reduction's line, inv() adds the one of its own test of row 0.
TYPED_TEST(InverseTyped, EmptySquareMatrix) {
  const Matrix<TypeParam> m(0, 0);
  const std::string once = "Subscript out of range - Matrix::lead(1)!\n";
  zu::BOOL r = zu::FALSE, s = zu::TRUE;
  EXPECT_EQ(cerr_of([&] { r = m.reg(); }), once);
  EXPECT_EQ(cerr_of([&] { s = m.sing(); }), once);
  EXPECT_EQ(r, zu::TRUE);
  EXPECT_EQ(s, zu::FALSE);
  Matrix<TypeParam> i(1, 1);
  EXPECT_EQ(cerr_of([&] { i = m.inv(); }), once + "Subscript out of range - Matrix::lead(0)!\n");
  EXPECT_EQ(i.nrows(), 0);
  EXPECT_EQ(i.ncols(), 0);
}

struct InvCase {
  const char* name;
  int rows, cols;
  std::vector<double> in;
  int out_rows;
  std::vector<double> out_int, out_fp;
  const char* err;
  bool reg, sing;
};
void PrintTo(const InvCase& c, std::ostream* os) { *os << c.name; }

const InvCase kInvCases[] = {
    {"NotSquare",
     2,
     3,
     {1, 2, 3, 4, 5, 6},
     1,
     {0},
     {0},
     "Attempting to invert a non-square matrix!\n",
     false,
     false},
    {"Singular",
     2,
     2,
     {1, 2, 2, 4},
     1,
     {0},
     {0},
     "Attempting to invert a singular matrix!\n",
     false,
     true},
    {"SingularOne",
     1,
     1,
     {0},
     1,
     {0},
     {0},
     "Attempting to invert a singular matrix!\n",
     false,
     true},
    {"One", 1, 1, {4}, 1, {0}, {0.25}, "", true, false},
    // int division truncates: 1 / 2 is 0, and nothing is reported.
    {"Diagonal", 2, 2, {2, 0, 0, 4}, 2, {0, 0, 0, 0}, {0.5, 0, 0, 0.25}, "", true, false},
    {"Unimodular", 2, 2, {1, 1, 0, 1}, 2, {1, -1, 0, 1}, {1, -1, 0, 1}, "", true, false},
    {"Identity",
     3,
     3,
     {1, 0, 0, 0, 1, 0, 0, 0, 1},
     3,
     {1, 0, 0, 0, 1, 0, 0, 0, 1},
     {1, 0, 0, 0, 1, 0, 0, 0, 1},
     "",
     true,
     false},
    // det = 1: exact, where the canonical form would divide (2, 1 | 1, 0) by 2.
    {"NotDividing", 2, 2, {2, 1, 1, 1}, 2, {1, -1, -1, 2}, {1, -1, -1, 2}, "", true, false},
    // The int row (3, 1 | 1, 0) of [A | I] is divided by 3 and truncates to (1, 0 | 0, 0).
    {"Truncating", 2, 2, {3, 1, 1, 1}, 2, {0, 0, 0, 1}, {0.5, -0.5, -0.5, 1.5}, "", true, false},
};

class InverseTable : public testing::TestWithParam<InvCase> {};

template <class E>
void check_inv(const InvCase& c) {
  SCOPED_TRACE(typeid(E).name());
  const auto a = mat<E>(c.rows, c.cols, c.in);
  Matrix<E> r(0, 0);
  EXPECT_EQ(cerr_of([&] { r = a.inv(); }), c.err);
  const auto& out = is_int<E>() ? c.out_int : c.out_fp;
  const auto want = mat<E>(c.out_rows, c.out_rows, out);
  EXPECT_TRUE(r == want) << text(r);
  EXPECT_EQ(cerr_of([&] {
              EXPECT_EQ(a.reg(), c.reg ? zu::TRUE : zu::FALSE);
              EXPECT_EQ(a.sing(), c.sing ? zu::TRUE : zu::FALSE);
            }),
            "");
}

TEST_P(InverseTable, AllElementTypes) {
  check_inv<int>(GetParam());
  check_inv<float>(GetParam());
  check_inv<double>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, InverseTable, testing::ValuesIn(kInvCases), CaseName());

// Wherever the literal steps of [A | I] stay in range, the messages are the
// literal model's, and the inverse is its canonical form's (int, unless it
// is exact) or next to it (float, double).
TYPED_TEST(InverseTyped, AgreesWithTheLiteralModel) {
  using E = TypeParam;
  model::each_random<E>([](const Matrix<E>& a) {
    if (a.nrows() != a.ncols()) return;
    ref::trace ti;
    const ref::matrix<E> ri = ref::inv(to_ref(a), ti);
    Matrix<E> i(0, 0);
    const std::string ierr = cerr_of([&] { i = a.inv(); });
    if (ti.overflow) return;
    EXPECT_TRUE(inverse_like(a, i, ri)) << "inv of\n" << text(a);
    EXPECT_EQ(ierr, ti.err);
  });
}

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

  EXPECT_EQ(s.rank(), 11);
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

template <class E>
class InverseFloating : public testing::Test {};
TYPED_TEST_SUITE(InverseFloating, FloatingTypes, TypeName);

// A matrix of elements t, with t far below the square root of the smallest
// normal number: [A | I], whose right half is the larger part, must be
// scaled so that no product near t * t turns into a zero.
TYPED_TEST(InverseFloating, TinyElementsBesideTheIdentity) {
  using E = TypeParam;
  const double t = static_cast<E>(std::is_same_v<E, float> ? 1e-30 : 1e-200);
  const Matrix<E> b = mat<E>(2, 2, {t, t, t, -t});
  Matrix<E> inv(0, 0);
  EXPECT_EQ(cerr_of([&] { inv = b.inv(); }), "");
  ASSERT_EQ(inv.nrows(), 2);
  ASSERT_EQ(inv.ncols(), 2);
  const double h = 1 / (2 * t);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j)
      EXPECT_NEAR(inv(i, j) / h, i == 2 && j == 2 ? -1 : 1, 1e-6) << i << "," << j;
}

}  // namespace
