#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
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

// max |A X - I|, the products summed in double from the stored elements.
template <class E>
double residual(const Matrix<E>& a, const Matrix<E>& x) {
  const int n = a.nrows();
  double worst = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = i == j ? -1.0 : 0.0;
      for (int k = 1; k <= n; ++k) s += static_cast<double>(a(i, k)) * static_cast<double>(x(k, j));
      worst = std::fmax(worst, std::fabs(s));
    }
  return worst;
}

// The worst residual of Eigen's inverse() (partial-pivoting LU) on the same
// matrices, seeds 1 to 5, measured once as residual() measures it; the
// bound is ten times that. The canonical form alone misses it at each size.
struct SizeCase {
  const char* name;
  int n;
  double eigen_float, eigen_double;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

const SizeCase kSizes[] = {
    {"N30", 30, 6.4e-5, 1.6e-13},
    {"N50", 50, 5.4e-5, 1.3e-13},
    {"N90", 90, 1.82e-4, 3.81e-13},
};

class InverseResidual : public testing::TestWithParam<SizeCase> {};

template <class E>
void check_residual(int n, double eigen) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    const Matrix<E> a = digits<E>(n, seed);
    Matrix<E> x(0, 0);
    EXPECT_EQ(cerr_of([&] { x = a.inv(); }), "");
    ASSERT_EQ(x.nrows(), n);
    EXPECT_LT(residual(a, x), 10 * eigen) << typeid(E).name() << " seed " << seed;
  }
}

// The plain steps overflow on all of these, so the reduction rescales rows.
TEST_P(InverseResidual, WithinTenTimesEigens) {
  check_residual<float>(GetParam().n, GetParam().eigen_float);
  check_residual<double>(GetParam().n, GetParam().eigen_double);
}

INSTANTIATE_TEST_SUITE_P(Sizes, InverseResidual, testing::ValuesIn(kSizes), ParamName());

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
