#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "exact.h"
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

// Up to 8 x 8 the literal model's expansion is cheap enough for every
// random matrix. Where it meets a NaN or an infinity the library gives its
// bits; elsewhere the determinant is within LU's error of the exact one
// (n^2 units of double's rounding of the product of the rows' norms, which
// bounds every cofactor), and exact where the expansion is (small integers
// after scaling each row by a power of two: the model's elements are
// multiples of 1/4 no larger than 3).
TYPED_TEST(DeterminantTyped, NextToTheExactValue) {
  using E = TypeParam;
  model::each_random<E>([](const Matrix<E>& a) {
    const int n = a.nrows();
    if (n != a.ncols() || n == 0 || n > 8) return;
    ref::trace td;
    const E literal = ref::det(to_ref(a), td);
    if constexpr (support::is_int<E>()) {
      EXPECT_EQ(a.det(), literal) << text(a);
    } else {
#ifdef ZUMATRIX_HAVE_GMP
      const double want = exact::det(a);
      double norms = 1;
      for (int i = 1; i <= n; ++i) {
        double s = 0;
        for (int j = 1; j <= n; ++j) s += static_cast<double>(a(i, j)) * a(i, j);
        norms *= std::sqrt(s);
      }
      const double got = static_cast<double>(a.det());
      const double tol = std::fmax(n * n * DBL_EPSILON * norms,
                                   std::fabs(want) * std::numeric_limits<E>::epsilon());
      EXPECT_LE(std::fabs(got - want), tol) << text(a);
      // Every product of scaled rows' sums here is at most 48^n.
      const bool small = std::pow(48.0, n) <= std::ldexp(1.0, std::numeric_limits<E>::digits - 1);
      if (small) {
        EXPECT_EQ(got, want) << text(a);
      }
#else
      GTEST_SKIP() << "GMP is needed for the exact reference";
#endif
    }
  });
}

// A NaN or an infinity anywhere reaches the result as it does through the
// expansion: up to 8 x 8 with the expansion's own bits, beyond that as NaN
// (LU would have made some of these 0).
TYPED_TEST(DeterminantTyped, NonFiniteElementsAsThroughTheExpansion) {
  using E = TypeParam;
  if constexpr (!support::is_int<E>()) {
    const E specials[] = {std::numeric_limits<E>::quiet_NaN(), std::numeric_limits<E>::infinity(),
                          -std::numeric_limits<E>::infinity()};
    model::random_matrices<E> gen(77);
    for (int n = 3; n <= 8; ++n)
      for (const E x : specials)
        for (int k = 0; k < 20; ++k) {
          Matrix<E> a = gen.next(n, n);
          a(gen.uniform(1, n), gen.uniform(1, n)) = x;
          ref::trace t;
          EXPECT_TRUE(same_bits(a.det(), ref::det(to_ref(a), t))) << text(a);
        }
    // The last element too, which a scan in blocks of elements may leave
    // to its remainder (81 elements at 9 x 9).
    for (int n : {9, 12}) {
      Matrix<E> id(n, n), twice(n, n), last(n, n);
      for (int i = 1; i <= n; ++i) {
        id(i, i) = 1;
        twice(i, i) = 2;
        last(i, i) = 3;
      }
      id(1, n) = std::numeric_limits<E>::quiet_NaN();
      twice(n, 1) = std::numeric_limits<E>::infinity();
      last(n, n) = -std::numeric_limits<E>::infinity();
      EXPECT_TRUE(same_bits(id.det(), std::numeric_limits<E>::quiet_NaN())) << n;
      EXPECT_TRUE(same_bits(twice.det(), std::numeric_limits<E>::quiet_NaN())) << n;
      EXPECT_TRUE(same_bits(last.det(), std::numeric_limits<E>::quiet_NaN())) << n;
    }
    // A 1 x 1 NaN with its sign set and a payload gives the one NaN too.
    using U = std::conditional_t<std::is_same_v<E, float>, std::uint32_t, std::uint64_t>;
    const U bits = ~U{0};
    E odd;
    std::memcpy(&odd, &bits, sizeof odd);
    Matrix<E> one(1, 1);
    one(1, 1) = odd;
    EXPECT_TRUE(same_bits(one.det(), std::numeric_limits<E>::quiet_NaN()));
  }
}

// Integer elements whose expansion rounds nowhere keep their exact
// determinant, where LU's divisions would round: up to 8 x 8 elements from
// -9 to 9 and 8 x 8 from -20 to 20 (no partial sum beyond 8! 20^8 < 2^52)
// for double, up to 4 x 4 from -9 to 9 for float.
TYPED_TEST(DeterminantTyped, SmallIntegersExact) {
  using E = TypeParam;
  if constexpr (!support::is_int<E>()) {
#ifdef ZUMATRIX_HAVE_GMP
    struct Sizes {
      int n, range;
    };
    const std::vector<Sizes> cases =
        std::is_same_v<E, float>
            ? std::vector<Sizes>{{3, 9}, {4, 9}}
            : std::vector<Sizes>{{3, 9}, {4, 9}, {5, 9}, {6, 9}, {7, 9}, {8, 9}, {8, 20}};
    std::mt19937 gen(5);
    for (const Sizes& c : cases)
      for (int k = 0; k < 50; ++k) {
        Matrix<E> a(c.n, c.n);
        for (int i = 1; i <= c.n; ++i)
          for (int j = 1; j <= c.n; ++j)
            a(i, j) = static_cast<E>(
                static_cast<int>(gen() % static_cast<unsigned>(2 * c.range + 1)) - c.range);
        // Two equal rows now and then: the exact zero.
        if (k % 5 == 0)
          for (int j = 1; j <= c.n; ++j) a(c.n, j) = a(1, j);
        EXPECT_EQ(static_cast<double>(a.det()), exact::det(a)) << text(a);
      }
#else
    GTEST_SKIP() << "GMP is needed for the exact reference";
#endif
  }
}

#ifdef ZUMATRIX_HAVE_GMP
template <class E>
Matrix<E> hilbert(int n) {
  Matrix<E> h(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) h(i, j) = static_cast<E>(1.0 / (i + j - 1));
  return h;
}

// The relative error of det() of the Hilbert matrices (of the stored
// elements) against the exact determinant: float within 1e-5; double
// within twice Eigen's PartialPivLU determinant of the same matrix, as
// bench/inverse_accuracy measures it (rounded up in the second digit).
TEST(DeterminantHilbert, FloatWithinOneInTenToTheFive) {
  for (int n = 4; n <= 8; ++n) {
    const Matrix<float> h = hilbert<float>(n);
    const double want = exact::det(h);
    EXPECT_LE(std::fabs(static_cast<double>(h.det()) - want), 1e-5 * std::fabs(want)) << n;
  }
}

TEST(DeterminantHilbert, DoubleWithinTwiceEigensError) {
  const double eigen[] = {1.2e-12, 2.4e-11, 6.6e-10, 7.9e-09, 6.9e-07, 1.4e-05, 7.1e-04, 0.055};
  for (int n = 5; n <= 12; ++n) {
    const Matrix<double> h = hilbert<double>(n);
    const double want = exact::det(h);
    EXPECT_LE(std::fabs(h.det() - want), 2 * eigen[n - 5] * std::fabs(want)) << n;
  }
}

// A determinant that LU forms below the normal range is rounded once to
// the nearest subnormal, not to zero.
TEST(DeterminantSubnormal, RoundedOnceFromLU) {
  for (const auto& d : {std::vector<double>{0x1.8p-500, 0x1.4p-500, 0x1.cp-76},
                        std::vector<double>{0x1.8p-70, 0x1.4p-70, 0x1.cp-10}}) {
    const bool is_float = d[0] > 0x1p-100;
    const int n = 3;
    Matrix<double> a(n, n);
    Matrix<float> f(n, n);
    for (int i = 1; i <= n; ++i) {
      a(i, i) = d[static_cast<std::size_t>(i - 1)];
      f(i, i) = static_cast<float>(a(i, i));
      for (int j = i + 1; j <= n; ++j) a(i, j) = f(i, j) = 0.75;
    }
    if (is_float) {
      const double want = exact::det(f);
      EXPECT_EQ(f.det(), static_cast<float>(want));
      EXPECT_LT(std::fabs(f.det()), FLT_MIN);
      EXPECT_GT(f.det(), 0);
    } else {
      const double want = exact::det(a);
      EXPECT_EQ(a.det(), want);
      EXPECT_LT(std::fabs(a.det()), DBL_MIN);
      EXPECT_GT(a.det(), 0);
    }
  }
}
#endif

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
