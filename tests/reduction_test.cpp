#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "model.h"
#include "reference.h"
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
using model::same_bits;
using model::text;
using model::to_lib;
using model::to_ref;
using zu::Matrix;

template <class E>
class ReductionTyped : public testing::Test {};
TYPED_TEST_SUITE(ReductionTyped, ElementTypes, TypeName);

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

INSTANTIATE_TEST_SUITE_P(Cases, ReductionStep, testing::ValuesIn(kStepCases), CaseName());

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

INSTANTIATE_TEST_SUITE_P(Cases, ReductionFloatStep, testing::ValuesIn(kFloatStepCases), CaseName());

// Compares the reduction with the literal model on one matrix; returns
// whether the literal steps stayed within range, so that they could be
// compared.
template <class E>
bool step_agrees(const Matrix<E>& a) {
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
  if (t.overflow || tc.overflow) return false;
  EXPECT_TRUE(identical(s, rs)) << "step of\n" << text(a);
  EXPECT_TRUE(identical(c, rc)) << "canon of\n" << text(a);
  EXPECT_EQ(rank, rrank) << text(a);
  EXPECT_EQ(err, t.err + tc.err + tr.err);
  return true;
}

TYPED_TEST(ReductionTyped, AgreesWithTheLiteralModel) {
  int compared = 0;
  model::each_random<TypeParam>([&](const Matrix<TypeParam>& a) {
    if (step_agrees(a)) ++compared;
  });
  // Most cases must stay within range, or the comparison says little.
  EXPECT_GT(compared, model::kRandomCases / 2);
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

// A deficient int matrix whose elements are near 2^29: the bound on its
// minors has some 600 bits, so the rank modulo each prime must be confirmed
// by more than twenty of them, well past the primes the library keeps at
// hand. Nineteen rows are upper triangular with a nonzero diagonal, so their
// rank is 19; the last is the difference of the first two.
TEST(ReductionInt, DeficientRankNeedsManyPrimes) {
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> big(-(1 << 29), 1 << 29);
  const int n = 20;
  Matrix<int> a(n, n);
  for (int i = 1; i < n; ++i) {
    a(i, i) = big(gen) | 1;
    for (int j = i + 1; j <= n; ++j) a(i, j) = big(gen);
  }
  for (int j = 1; j <= n; ++j) a(n, j) = a(1, j) - a(2, j);
  EXPECT_EQ(a.rank(), n - 1);
  EXPECT_EQ(a.sing(), zu::TRUE);
  a(n, n) += 1;
  EXPECT_EQ(a.rank(), n);
}

// Combinations of elements at the ends of the int range, formed exactly:
// the first fits as it is, the second only after the division by its gcd.
TEST(ReductionInt, ElementsAtTheEndsOfTheRange) {
  const double lo = INT_MIN, hi = INT_MAX;
  EXPECT_TRUE(identical(mat<int>(2, 2, {lo, 1, lo, 2}).step(), mat<int>(2, 2, {lo, 1, 0, lo})));
  const auto a = mat<int>(2, 2, {hi, 1, 1, hi});
  EXPECT_TRUE(identical(a.step(), mat<int>(2, 2, {hi, 1, 0, 1})));
  EXPECT_EQ(a.reg(), zu::TRUE);
}

template <class E>
class ReductionFloating : public testing::Test {};
TYPED_TEST_SUITE(ReductionFloating, FloatingTypes, TypeName);

// Products that leave the range of float and double: the rows are rescaled,
// so the rank is still right.
TYPED_TEST(ReductionFloating, HugeAndTinyRowsKeepTheirRank) {
  using E = TypeParam;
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

// Rows of elements t beside ones, with t far below the square root of the
// smallest normal number: their combinations hold products near t * t,
// below the type's range, next to elements near t. The row must be scaled so
// that none of them turns into a zero, which would move a lead and lose a
// rank.
TYPED_TEST(ReductionFloating, TinyBesideLargeKeepsEveryRank) {
  using E = TypeParam;
  const double t = static_cast<E>(std::is_same_v<E, float> ? 1e-30 : 1e-200);
  const Matrix<E> a = mat<E>(3, 3, {t, t, 1, t, -t, 2, 0, 0, 1});
  EXPECT_EQ(a.rank(), 3);
  EXPECT_TRUE(a.reg());
}

// A subnormal pivot loses digits when its row is scaled down; the factors
// must come from the scaled pivots, or the pivot column does not cancel and
// the reduction never ends.
TEST(ReductionDouble, SubnormalPivotStillCancels) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double e[] = {nan, 0x1.fffffffffffffp-1008, 2, -1, 4, -0x1.9ffffff19447ap+1010,
                      nan, 0x0.000ffffffffffp-1022, -5};
  Matrix<double> a(3, 3);
  for (int k = 0; k < 9; ++k) a(k / 3 + 1, k % 3 + 1) = e[k];
  EXPECT_EQ(a.rank(), 3);
  EXPECT_TRUE(a.step().stepped());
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

}  // namespace
