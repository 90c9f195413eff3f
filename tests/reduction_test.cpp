#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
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

using model::identical;
using model::mat;
using model::same_bits;
using model::text;
using model::to_lib;
using model::to_ref;
using zu::Matrix;

template <class E>
class ReductionTyped : public testing::Test {};
TYPED_TEST_SUITE(ReductionTyped, ElementTypes, TypeName);

template <class E>
constexpr bool is_int() {
  return std::is_same_v<E, int>;
}

TYPED_TEST(ReductionTyped, LeadOutOfRangeIsReported) {
  auto m = mat<TypeParam>(2, 3, {0, 0, 0, 0, 4, 0});
  int l0 = 0, l3 = 0;
  EXPECT_EQ(cerr_of([&] { l0 = m.lead(0); }), "Subscript out of range - Matrix::lead(0)!\n");
  EXPECT_EQ(cerr_of([&] { l3 = m.lead(3); }), "Subscript out of range - Matrix::lead(3)!\n");
  EXPECT_EQ(l0, -1);
  EXPECT_EQ(l3, -1);
  EXPECT_EQ(m.lead(1), 4);
  EXPECT_EQ(m.lead(2), 2);
}

TYPED_TEST(ReductionTyped, WorkedExample) {
  using E = TypeParam;
  const auto a = mat<E>(2, 2, {2, 3, 4, 1});
  EXPECT_FALSE(a.stepped());
  EXPECT_TRUE(identical(a.step(), mat<E>(2, 2, {2, 3, 0, -10})));
  Matrix<E> c = a.canon();
  EXPECT_TRUE(identical(c, mat<E>(2, 2, {1, 0, is_int<E>() ? 0.0 : -0.0, 1})));
  EXPECT_EQ(a.rank(), 2);
  EXPECT_TRUE(identical(a, mat<E>(2, 2, {2, 3, 4, 1})));
}

TYPED_TEST(ReductionTyped, CanonTruncatesOnlyForInt) {
  using E = TypeParam;
  const auto row = mat<E>(1, 2, {2, 3});
  EXPECT_TRUE(identical(row.canon(), mat<E>(1, 2, {1, is_int<E>() ? 1 : 1.5})));
  // Zero rows stay as they are; the column above every pivot is cleared.
  const auto a = mat<E>(3, 3, {1, 4, 6, 0, 0, 2, 0, 0, 0});
  EXPECT_TRUE(identical(a.canon(), mat<E>(3, 3, {1, 4, 0, 0, 0, 1, 0, 0, 0})));
}

TYPED_TEST(ReductionTyped, MatrixWithoutRowsReportsLeadOfRowOne) {
  const Matrix<TypeParam> m(0, 3);
  const std::string once = "Subscript out of range - Matrix::lead(1)!\n";
  zu::BOOL st = zu::FALSE;
  EXPECT_EQ(cerr_of([&] { st = m.stepped(); }), once);
  EXPECT_EQ(st, zu::TRUE);
  Matrix<TypeParam> s(1, 1), c(1, 1);
  EXPECT_EQ(cerr_of([&] { s = m.step(); }), once);
  EXPECT_EQ(cerr_of([&] { c = m.canon(); }), once);
  EXPECT_EQ(s.nrows(), 0);
  EXPECT_EQ(s.ncols(), 3);
  EXPECT_EQ(c.nrows(), 0);
  int r = -1;
  EXPECT_EQ(cerr_of([&] { r = m.rank(); }), once);
  EXPECT_EQ(r, 0);
}

// The square matrix without rows: det() is silent, reg() and sing() pass
// on the reduction's line, inv() adds the one of its own test of row 0.
TYPED_TEST(ReductionTyped, EmptySquareMatrix) {
  const Matrix<TypeParam> m(0, 0);
  const std::string once = "Subscript out of range - Matrix::lead(1)!\n";
  TypeParam d = 1;
  EXPECT_EQ(cerr_of([&] { d = m.det(); }), "");
  EXPECT_EQ(d, TypeParam(0));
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

TEST(ReductionFloat, NanAndNegativeZeroCountAsZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Matrix<float> m(2, 3);
  m(1, 1) = -0.0f;
  m(1, 2) = nan;
  m(1, 3) = -0.0f;
  m(2, 3) = 5;
  EXPECT_EQ(m.lead(1), 4);
  EXPECT_EQ(m.lead(2), 3);
  EXPECT_FALSE(m.stepped());
  EXPECT_EQ(m.rank(), 1);
}

// Infinities turn combinations into NaNs, which count as zero; the
// reduction still ends, and rows with them are combined as written.
TEST(ReductionFloat, InfinitiesDoNotStopTheReduction) {
  const float inf = std::numeric_limits<float>::infinity();
  const auto m = mat<float>(3, 3, {1, inf, 2, 1, 3, -inf, 2, 1, 1});
  const Matrix<float> s = m.step();
  EXPECT_TRUE(s.stepped());
  ref::trace t;
  EXPECT_TRUE(identical(s, ref::step(to_ref(m), t)));
  EXPECT_FALSE(t.overflow);
}

// Row reduction cases that hold for every element type.
struct StepCase {
  const char* name;
  int rows, cols;
  std::vector<double> in;
  bool stepped;
  std::vector<double> out;
  int rank;
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

const StepCase kStepCases[] = {
    {"Worked", 2, 2, {2, 3, 4, 1}, false, {2, 3, 0, -10}, 2},
    {"AlreadySteppedIsNotScaled", 2, 2, {2, 3, 0, -1}, true, {2, 3, 0, -1}, 2},
    {"SortOnly", 2, 2, {0, 1, 1, 0}, false, {1, 0, 0, 1}, 2},
    {"DependentRow", 2, 2, {1, 2, 2, 4}, false, {1, 2, 0, 0}, 1},
    {"ZeroRowsAtTheBottom", 4, 2, {1, 2, 0, 3, 0, 0, 0, 0}, true, {1, 2, 0, 3, 0, 0, 0, 0}, 2},
    {"ZeroRowOnTop", 2, 2, {0, 0, 0, 1}, false, {0, 1, 0, 0}, 1},
    {"ZeroMatrix", 3, 2, {0, 0, 0, 0, 0, 0}, true, {0, 0, 0, 0, 0, 0}, 0},
    {"NoColumns", 3, 0, {}, true, {}, 0},
    {"OneRow", 1, 3, {0, 2, 3}, true, {0, 2, 3}, 1},
    // Rows keep their order among equal leads: the second pass puts the
    // third row before the already combined second one.
    {"StableAmongEqualLeads",
     3,
     3,
     {1, 1, 1, 1, 2, 3, 1, 3, 6},
     false,
     {1, 1, 1, 0, 2, 5, 0, 0, -1},
     3},
    {"Wide", 2, 4, {0, 2, 1, 3, 0, 4, 0, 1}, false, {0, 2, 1, 3, 0, 0, -4, -10}, 2},
};

class ReductionStep : public testing::TestWithParam<StepCase> {};

template <class E>
void check_step(const StepCase& c) {
  SCOPED_TRACE(typeid(E).name());
  const auto a = mat<E>(c.rows, c.cols, c.in);
  const std::string err = cerr_of([&] {
    EXPECT_EQ(a.stepped(), c.stepped ? zu::TRUE : zu::FALSE);
    const Matrix<E> s = a.step();
    EXPECT_TRUE(identical(s, mat<E>(c.rows, c.cols, c.out)));
    EXPECT_TRUE(s.stepped());
    EXPECT_EQ(a.rank(), c.rank);
    const Matrix<E> k = a.canon();
    EXPECT_TRUE(k.stepped());
    for (int i = 1; i <= c.rows; ++i)
      if (k.lead(i) <= c.cols) {
        EXPECT_EQ(k(i, k.lead(i)), E(1));
      }
  });
  EXPECT_EQ(err, "");
}

TEST_P(ReductionStep, AllElementTypes) {
  check_step<int>(GetParam());
  check_step<float>(GetParam());
  check_step<double>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReductionStep, testing::ValuesIn(kStepCases), ParamName());

// Floating-point rows whose pivots do not divide each other.
struct FloatStepCase {
  const char* name;
  std::vector<double> in, out;
};
void PrintTo(const FloatStepCase& c, std::ostream* os) { *os << c.name; }

const FloatStepCase kFloatStepCases[] = {
    {"Halves", {0.5, 1, 0.25, 1}, {0.5, 1, 0, 0.25}},
    {"TwoAndAHalf", {2.5, 1, 1, 1}, {2.5, 1, 0, 1.5}},
};

class ReductionFloatStep : public testing::TestWithParam<FloatStepCase> {};

TEST_P(ReductionFloatStep, FloatAndDouble) {
  const FloatStepCase& c = GetParam();
  EXPECT_TRUE(identical(mat<float>(2, 2, c.in).step(), mat<float>(2, 2, c.out)));
  EXPECT_TRUE(identical(mat<double>(2, 2, c.in).step(), mat<double>(2, 2, c.out)));
  EXPECT_EQ(mat<float>(2, 2, c.in).rank(), 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReductionFloatStep, testing::ValuesIn(kFloatStepCases),
                         ParamName());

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

class ReductionDet : public testing::TestWithParam<DetCase> {};

template <class E>
void check_det(const DetCase& c) {
  SCOPED_TRACE(typeid(E).name());
  const auto a = mat<E>(c.rows, c.cols, c.in);
  E d = E(7);
  EXPECT_EQ(cerr_of([&] { d = a.det(); }), c.err);
  EXPECT_EQ(d, static_cast<E>(c.det));
}

TEST_P(ReductionDet, AllElementTypes) {
  check_det<int>(GetParam());
  check_det<float>(GetParam());
  check_det<double>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReductionDet, testing::ValuesIn(kDetCases), ParamName());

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
    // The int row (2, 1, 1, 0) of [A | I] is divided by 2 and truncates to (1, 0, 0, 0).
    {"Truncating", 2, 2, {2, 1, 1, 1}, 2, {0, 0, -1, 2}, {1, -1, -1, 2}, "", true, false},
};

class ReductionInv : public testing::TestWithParam<InvCase> {};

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

TEST_P(ReductionInv, AllElementTypes) {
  check_inv<int>(GetParam());
  check_inv<float>(GetParam());
  check_inv<double>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReductionInv, testing::ValuesIn(kInvCases), ParamName());

// Random matrices small enough for the literal model, with many zeros and
// repeated leading zeros so that rows share leads, and for floating point
// -0 and values that do not divide each other.
template <class E>
struct random_matrices {
  std::mt19937 gen;
  explicit random_matrices(unsigned seed) : gen(seed) {}

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }

  E element() {
    if constexpr (std::is_same_v<E, int>) {
      return uniform(-3, 3);
    } else {
      static const double kValues[] = {-0.0, 1, -1, 2, -3, 0.5, -0.25, 1.5, 3, -0.75};
      return static_cast<E>(kValues[uniform(0, 9)]);
    }
  }

  Matrix<E> next(int rows, int cols) {
    Matrix<E> m(rows, cols);
    const int leads = uniform(1, 3);
    for (int i = 1; i <= rows; ++i) {
      const int lead = uniform(0, leads - 1) * cols / 3;
      for (int j = lead + 1; j <= cols; ++j) m(i, j) = uniform(0, 2) == 0 ? E(0) : element();
    }
    return m;
  }
};

// Compares the library with the literal model on one matrix; returns
// whether the literal steps stayed within range, so that the reduction
// could be compared too.
template <class E>
bool agrees(const Matrix<E>& a) {
  const ref::matrix<E> ra = to_ref(a);
  ref::trace t;
  const ref::matrix<E> rs = ref::step(ra, t);
  Matrix<E> s(0, 0), c(0, 0);
  int rank = -1;
  const std::string err = cerr_of([&] {
    s = a.step();
    c = a.canon();
    rank = a.rank();
  });
  ref::trace tc, tr;
  const ref::matrix<E> rc = ref::canon(ra, tc);
  const int rrank = ref::rank(ra, tr);
  if (a.nrows() == a.ncols() && a.nrows() <= 8) {
    ref::trace td;
    EXPECT_TRUE(same_bits(a.det(), ref::det(ra, td))) << text(a);
  }
  if (t.overflow || tc.overflow) return false;
  EXPECT_TRUE(identical(s, rs)) << "step of\n" << text(a);
  EXPECT_TRUE(identical(c, rc)) << "canon of\n" << text(a);
  EXPECT_EQ(rank, rrank) << text(a);
  EXPECT_EQ(err, t.err + tc.err + tr.err);
  if (a.nrows() == a.ncols()) {
    ref::trace ti;
    const ref::matrix<E> ri = ref::inv(ra, ti);
    Matrix<E> i(0, 0);
    const std::string ierr = cerr_of([&] { i = a.inv(); });
    if (ti.overflow) return true;
    EXPECT_TRUE(model::inverse_like(i, ri)) << "inv of\n" << text(a);
    EXPECT_EQ(ierr, ti.err);
  }
  return true;
}

TYPED_TEST(ReductionTyped, AgreesWithTheLiteralModel) {
  using E = TypeParam;
  random_matrices<E> gen(12345);
  int compared = 0;
  const int cases = 240;
  for (int k = 0; k < cases; ++k) {
    const int rows = gen.uniform(0, 10);
    const int cols = k % 3 == 0 ? rows : gen.uniform(0, 12);
    if (agrees(gen.next(rows, cols))) ++compared;
  }
  // Most cases must stay within range, or the comparison says little.
  EXPECT_GT(compared, cases / 2);
}

TYPED_TEST(ReductionTyped, ProductAgreesWithTheLiteralModel) {
  using E = TypeParam;
  random_matrices<E> gen(777);
  for (int k = 0; k < 60; ++k) {
    const int n = gen.uniform(0, 6), m = gen.uniform(0, 6), p = gen.uniform(0, 6);
    const Matrix<E> a = gen.next(n, m), b = gen.next(m, p);
    EXPECT_TRUE(identical(a * b, ref::product(to_ref(a), to_ref(b))));
  }
}

TYPED_TEST(ReductionTyped, DetOfNineByNineAgreesWithTheExpansion) {
  using E = TypeParam;
  random_matrices<E> gen(99);
  const Matrix<E> a = gen.next(9, 9);
  ref::trace t;
  EXPECT_TRUE(same_bits(a.det(), ref::det(to_ref(a), t)));
}

template <class E>
Matrix<E> digits(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> d(1, 9);
  Matrix<E> m(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m(i, j) = static_cast<E>(d(gen));
  return m;
}

// The literal steps overflow on most of these from 8 x 8 on.
TYPED_TEST(ReductionTyped, RandomDigitMatricesAreRegular) {
  for (int n : {8, 12, 20, 50}) {
    for (unsigned seed = 1; seed <= 2; ++seed) {
      const auto a = digits<TypeParam>(n, seed * 100 + static_cast<unsigned>(n));
      EXPECT_EQ(a.rank(), n) << n;
      EXPECT_EQ(a.reg(), zu::TRUE) << n;
      EXPECT_TRUE(a.step().stepped());
    }
  }
}

TYPED_TEST(ReductionTyped, InverseOfFiftyByFifty) {
  using E = TypeParam;
  if constexpr (!is_int<E>()) {
    const auto a = digits<E>(50, 4);
    const Matrix<E> p = a * a.inv();
    double worst = 0;
    for (int i = 1; i <= 50; ++i)
      for (int j = 1; j <= 50; ++j)
        worst = std::fmax(worst, std::fabs(static_cast<double>(p(i, j)) - (i == j ? 1.0 : 0.0)));
    EXPECT_LT(worst, 1e-2);
  }
}

// Exactness for int rows that outgrow 64 bits: a product of an n x r and an
// r x n matrix has rank r, which a single wrong digit would raise.
TEST(ReductionInt, RankOfLowRankProducts) {
  std::mt19937 gen(31);
  std::uniform_int_distribution<int> d(-4, 4);
  for (int n : {12, 30}) {
    for (int r : {1, n / 2, n - 1}) {
      Matrix<int> a(n, r), b(r, n);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= r; ++j) {
          a(i, j) = d(gen);
          b(j, i) = d(gen);
        }
      EXPECT_EQ((a * b).rank(), a.rank()) << n << " " << r;
      EXPECT_LE(a.rank(), r);
    }
  }
}

// Combinations of elements at the ends of the int range, formed exactly:
// the first fits as it is, the second only after the division by its gcd.
TEST(ReductionInt, ElementsAtTheEndsOfTheRange) {
  const double lo = INT_MIN, hi = INT_MAX;
  EXPECT_TRUE(identical(mat<int>(2, 2, {lo, 1, lo, 2}).step(), mat<int>(2, 2, {lo, 1, 0, lo})));
  const auto a = mat<int>(2, 2, {hi, 1, 1, hi});
  EXPECT_TRUE(identical(a.step(), mat<int>(2, 2, {hi, 1, 0, 1})));
  EXPECT_EQ(a.reg(), zu::TRUE);
  // (2^31 - 1)^2 - 1 is a multiple of 2^32.
  EXPECT_EQ(a.det(), 0);
}

TEST(ReductionInt, SumOfTwoRowsMakesItSingular) {
  Matrix<int> a = digits<int>(12, 5);
  for (int j = 1; j <= 12; ++j) a(7, j) = a(2, j) + a(11, j);
  EXPECT_EQ(a.rank(), 11);
  EXPECT_EQ(a.sing(), zu::TRUE);
  EXPECT_EQ(cerr_of([&] { EXPECT_EQ(a.inv().nrows(), 1); }),
            "Attempting to invert a singular matrix!\n");
}

// The int determinant is exact modulo 2^32 at every size: a permuted
// triangular matrix has the signed product of its diagonal.
TEST(ReductionInt, DetModuloTwoToThe32) {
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

// Both sides of the switch from the expansion to LU (after 8 x 8) give
// exact powers of two for a scaled identity.
TYPED_TEST(ReductionTyped, DetOfScaledIdentityOnBothSidesOfTheSwitch) {
  using E = TypeParam;
  for (int n : {8, 9, 20, 21}) {
    Matrix<E> a(n, n);
    for (int i = 1; i <= n; ++i) a(i, i) = 2;
    EXPECT_EQ(a.det(), static_cast<E>(std::ldexp(1.0, n))) << n;
  }
}

// Products that leave the range of float and double: the rows are rescaled,
// so the rank is still right.
TYPED_TEST(ReductionTyped, HugeAndTinyRowsKeepTheirRank) {
  using E = TypeParam;
  if constexpr (!is_int<E>()) {
    const double big = std::is_same_v<E, float> ? 1e30 : 1e300;
    for (double scale : {big, 1 / big}) {
      auto a = digits<E>(6, 3);
      for (int i = 1; i <= 6; ++i)
        for (int j = 1; j <= 6; ++j) a(i, j) = static_cast<E>(a(i, j) * scale);
      EXPECT_EQ(a.rank(), 6) << scale;
      const Matrix<E> s = a.step();
      for (int i = 1; i <= 6; ++i)
        for (int j = 1; j <= 6; ++j) EXPECT_TRUE(std::isfinite(s(i, j))) << scale;
    }
  }
}

// The literal model must say when its steps left the range, or the
// comparisons above would hold the library to a result that is not defined.
// Each of these matrices is regular, and the library says so.
template <class E>
void expect_noted(int n, std::vector<E> elements) {
  ref::matrix<E> r(n, n);
  r.a = elements;
  ref::trace t;
  ref::step(r, t);
  EXPECT_TRUE(t.overflow);
  if constexpr (!is_int<E>()) {
    EXPECT_EQ(to_lib(r).rank(), n);
  }
}

TEST(ReductionModel, NotesEveryStepThatLeavesTheRange) {
  // A float row that underflows to nothing at all.
  expect_noted<float>(2, {1e-30F, 1e-30F, 1e-30F, 2e-30F});
  // A float element lost to underflow beside larger ones.
  expect_noted<float>(3, {1e-30F, 1e-30F, 1, 1e-30F, -1e-30F, 2, 0, 0, 1});
  // Two finite double products whose sum overflows.
  expect_noted<double>(2, {1e154, 1e154, -1e154, 1e154});
  // int products of 2^62 each, whose sum needs more than 64 bits.
  expect_noted<int>(2, {INT_MIN, INT_MIN, INT_MIN, INT_MIN});
}

// The library's stepped form against the unbounded-exponent steps: the
// same rank and verdicts always, the same leads and (up to a power of two
// per row) the same rows wherever a row's elements fit the type together.
template <class E>
testing::AssertionResult unbounded_like(const Matrix<E>& a) {
  const unbounded::matrix u = unbounded::step(to_ref(a));
  const Matrix<E> s = a.step();
  const int rank = unbounded::rank(u);
  if (a.rank() != rank)
    return testing::AssertionFailure() << "rank " << a.rank() << ", want " << rank;
  for (int i = 1; i <= a.nrows(); ++i) {
    if (!unbounded::same_row<E>(u, i, [&](int j) { return s(i, j); }))
      return testing::AssertionFailure() << "row " << i << " of\n" << text(s);
  }
  if (a.nrows() == a.ncols()) {
    const bool regular = rank == a.nrows();
    if ((a.reg() == zu::TRUE) != regular || (a.sing() == zu::TRUE) == regular)
      return testing::AssertionFailure() << "reg() or sing()";
    const std::string err = cerr_of([&] { a.inv(); });
    if (err != (regular ? "" : "Attempting to invert a singular matrix!\n"))
      return testing::AssertionFailure() << "inv() wrote " << err;
  }
  return testing::AssertionSuccess();
}

// Matrices whose exponents spread over the whole range of E, subnormals
// included, with zeros, shared leading zeros and dependent rows (a row
// times a power of two, or the sum of two others).
template <class E>
Matrix<E> spread(std::mt19937_64& gen, int rows, int cols) {
  using lim = std::numeric_limits<E>;
  const int lo = lim::min_exponent - lim::digits, span = lim::max_exponent - lo;
  Matrix<E> m(rows, cols);
  const int narrow = static_cast<int>(gen() % 3);  // 1: exponents near 0 only
  for (int i = 1; i <= rows; ++i) {
    const int zeros = static_cast<int>(gen() % 3) * cols / 4;
    for (int j = zeros + 1; j <= cols; ++j) {
      if (gen() % 5 == 0) continue;
      const double f = static_cast<double>(gen() % 1000 + 1) / 1000 * (gen() % 2 ? 1 : -1);
      const int e = narrow == 1 ? static_cast<int>(gen() % 41) - 20
                                : lo + static_cast<int>(gen() % static_cast<unsigned>(span));
      m(i, j) = static_cast<E>(std::ldexp(f, e));
    }
  }
  if (rows > 2 && gen() % 3 == 0) {
    const int r = 1 + static_cast<int>(gen() % static_cast<unsigned>(rows));
    const int t = 1 + static_cast<int>(gen() % static_cast<unsigned>(rows));
    const int e = static_cast<int>(gen() % 21) - 10;
    for (int j = 1; j <= cols; ++j) m(r, j) = static_cast<E>(std::ldexp(m(t, j), e));
  }
  return m;
}

template <class E>
class ReductionFloating : public testing::Test {};
using FloatingTypes = testing::Types<float, double>;
TYPED_TEST_SUITE(ReductionFloating, FloatingTypes, TypeName);

TYPED_TEST(ReductionFloating, AgreesWithUnboundedExponentSteps) {
  using E = TypeParam;
  std::mt19937_64 gen(2024);
  for (int k = 0; k < 400; ++k) {
    const int rows = 1 + static_cast<int>(gen() % 30);
    const int cols = k % 2 == 0 ? rows : 1 + static_cast<int>(gen() % 30);
    const Matrix<E> a = spread<E>(gen, rows, cols);
    ASSERT_TRUE(unbounded_like(a)) << "case " << k << "\n" << text(a);
  }
}

// Where the literal steps stay in range, the unbounded-exponent model is
// the literal model bit for bit, which vouches for the model itself.
TYPED_TEST(ReductionFloating, UnboundedModelIsTheLiteralOneInRange) {
  using E = TypeParam;
  random_matrices<E> gen(4711);
  for (int k = 0; k < 200; ++k) {
    const ref::matrix<E> a = to_ref(gen.next(gen.uniform(1, 10), gen.uniform(1, 12)));
    ref::trace t;
    const ref::matrix<E> want = ref::step(a, t);
    if (t.overflow) continue;
    const unbounded::matrix got = unbounded::step(a);
    for (std::size_t i = 0; i < want.a.size(); ++i)
      ASSERT_TRUE(same_bits(unbounded::to<E>(got.a[i], 0), want.a[i])) << k;
  }
}

// Rows whose elements reach both ends of the range, where the plain steps
// lose an element (or a whole row) to underflow or overflow.
struct EdgeCase {
  const char* name;
  bool is_float;
  int rows, cols;
  std::vector<double> in;
  int rank;
};
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

const EdgeCase kEdgeCases[] = {
    {"CombinedRowBelowTheRange", false, 2, 2, {1e-300, 0, 1e300, 1e-300}, 2},
    {"FloatSubnormalsBesideOne", true, 3, 3, {1, 0, 3.3e-43, -1.1e-42, 1, 0, 0, 1, 0}, 3},
    {"InverseBeyondTheRange", false, 2, 2, {1e-160, 0, 1e160, 1e-160}, 2},
    {"TinyPivots", false, 3, 3, {1e-300, 1, 1, 1e-300, 1, 2, 1e-300, 2, 1}, 3},
    {"TinyPivotsFloat", true, 3, 3, {1e-40, 1, 1, 1e-40, 1, 2, 1e-40, 2, 1}, 3},
    {"BothEndsInOneRow", false, 2, 3, {1e308, 1, 4.9e-324, 1e308, 1, 1e-323}, 2},
    {"BothEndsInOneRowFloat", true, 2, 3, {3e38, 1, 1.4e-45, 3e38, 1, 2.8e-45}, 2},
    {"SubnormalRowsDependent", false, 2, 2, {4.9e-324, 1e-323, 1e-323, 2e-323}, 1},
    {"ProductsUnderflowBesideLargeOnes",
     false,
     3,
     3,
     {1e-200, 1e200, 1, 1e-200, 1e200, 2, 1, 1, 1},
     3},
    {"ProductsUnderflowBesideLargeOnesFloat",
     true,
     3,
     3,
     {1e-30, 1e30, 1, 1e-30, 1e30, 2, 1, 1, 1},
     3},
    {"HugeRowsCancelExactly", false, 2, 2, {1e300, 1e300, 2e300, 2e300}, 1},
};

class ReductionEdge : public testing::TestWithParam<EdgeCase> {};

template <class E>
void check_edge(const EdgeCase& c) {
  const Matrix<E> a = mat<E>(c.rows, c.cols, c.in);
  EXPECT_EQ(a.rank(), c.rank);
  EXPECT_TRUE(a.step().stepped());
  EXPECT_TRUE(unbounded_like(a));
}

TEST_P(ReductionEdge, RankOfTheUnboundedSteps) {
  if (GetParam().is_float)
    check_edge<float>(GetParam());
  else
    check_edge<double>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReductionEdge, testing::ValuesIn(kEdgeCases), ParamName());

}  // namespace
