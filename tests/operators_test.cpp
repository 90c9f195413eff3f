/*
 * Exercises the operators of zu::Matrix and zu::Vector: comparison, compound assignment, scaling,
 * division, matrix-vector products and conversion between element types. Static assertions settle
 * result types and implicit conversions at compile time. The tests then build operands from
 * literals or a seeded generator and mostly compare results by their bits, because the library's
 * own == takes a NaN as equal to anything. Expected values are worked out by hand, taken from
 * unsigned arithmetic, or given by a second operator that must agree. Where a message matters, the
 * call runs inside cerr_of, so that its text or its absence is checked as well.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "bits.h"
#include "support.h"
#include "zumatrix.h"

namespace {

using support::CaseName;
using support::cerr_of;
using support::ElementTypes;
using support::FloatingTypes;
using support::TypeName;

using zu::BOOL;
using zu::Matrix;
using zu::V_ALIGN;
using zu::V_HORIZ;
using zu::V_VERT;
using zu::Vector;

// C++20 rewrites != and reversed == through operator==, and rejects the
// rewrite when == does not return bool; each form must still name the
// library's own operator and give BOOL, in every standard the suite is
// built with.
template <class X>
constexpr bool compares_to_bool() {
  // The const and non-const operands are mixed on purpose: a candidate that fits one order better
  // than the other would show up here as a different result type or an ambiguity. The last line
  // asks the same of two temporaries.
  return std::is_same_v<decltype(std::declval<const X&>() == std::declval<X&>()), BOOL> &&
         std::is_same_v<decltype(std::declval<X&>() == std::declval<const X&>()), BOOL> &&
         std::is_same_v<decltype(std::declval<const X&>() != std::declval<X&>()), BOOL> &&
         std::is_same_v<decltype(std::declval<X&>() != std::declval<const X&>()), BOOL> &&
         std::is_same_v<decltype(std::declval<X>() != std::declval<X>()), BOOL>;
}
// Checked while compiling, so a change that breaks a comparison stops the build before a test can
// run.
static_assert(compares_to_bool<Matrix<int>>() && compares_to_bool<Matrix<float>>() &&
              compares_to_bool<Matrix<double>>());
static_assert(compares_to_bool<Vector<int>>() && compares_to_bool<Vector<float>>() &&
              compares_to_bool<Vector<double>>());
// Conversions are explicit: a Matrix<float> never turns into a Matrix<double>
// behind the caller's back, in a comparison or an argument.
static_assert(!std::is_convertible_v<const Matrix<float>&, Matrix<double>>);
// The counterpart of the assertion above: the conversion does exist when it is asked for by name.
// Without this line the previous one would also hold if there were no conversion at all.
static_assert(std::is_constructible_v<Matrix<double>, const Matrix<float>&>);
static_assert(!std::is_convertible_v<const Vector<int>&, Vector<float>>);
static_assert(std::is_constructible_v<Vector<int>, const Vector<double>&>);

// Builds a vector from a list, which takes its length from the list. Callers name E explicitly, so
// plain literals such as {1, 2} serve for each element type.
template <class E>
Vector<E> vec(V_ALIGN align, std::initializer_list<E> elems) {
  // The list's size is unsigned while vector lengths are int, hence the cast. Elements are
  // numbered from 1, so k starts there.
  Vector<E> v(static_cast<int>(elems.size()), align);
  int k = 1;
  for (E e : elems) v(k++) = e;
  return v;
}

// The same length, orientation and bits in every element (so -0 != 0 and
// NaNs are told apart by their bits).
template <class E>
testing::AssertionResult identical(const Vector<E>& got, const Vector<E>& want) {
  // The shape is settled first and ok guards the loop, so vectors of different lengths are never
  // indexed past the shorter one, and the loop stops at the first difference.
  bool ok = got.len() == want.len() && got.align() == want.align();
  for (int k = 1; ok && k <= want.len(); ++k) ok = bits::of(got(k)) == bits::of(want(k));
  if (ok) return testing::AssertionSuccess();
  // Length and a v or h for the orientation are written before the elements, so a failure in shape
  // alone can be read from the message.
  return testing::AssertionFailure()
         << "got " << got.len() << (got.align() == V_VERT ? "v " : "h ") << support::text(got)
         << "\nwant " << want.len() << (want.align() == V_VERT ? "v " : "h ")
         << support::text(want);
}

// The same comparison for matrices. Dimensions count even when there are no elements: a 0 x 2 and
// a 2 x 0 matrix differ here although neither loop body would run.
template <class E>
testing::AssertionResult identical(const Matrix<E>& got, const Matrix<E>& want) {
  bool ok = got.nrows() == want.nrows() && got.ncols() == want.ncols();
  for (int i = 1; ok && i <= want.nrows(); ++i)
    for (int j = 1; ok && j <= want.ncols(); ++j) ok = bits::of(got(i, j)) == bits::of(want(i, j));
  if (ok) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "got " << got.nrows() << "x" << got.ncols() << "\n"
         << got << "want " << want.nrows() << "x" << want.ncols() << "\n"
         << want;
}

// Elements with every bit of the type in use: for int the whole range, for
// float and double full mantissas in (-4, 4) with varied signs.
template <class E>
E random_element(bits::rng& g) {
  // One draw of the generator is taken for every element type before the branch.
  const std::uint64_t u = g.next();
  if constexpr (std::is_same_v<E, int>) {
    // The low 32 bits become the int, so negative values and values near both ends of the range
    // turn up and products overflow often.
    return static_cast<int>(static_cast<std::uint32_t>(u));
  } else {
    // The shift leaves 53 bits, which a double holds exactly; scaling by 2^-51 gives [0, 4) and
    // the subtraction moves it to [-2, 2). For example u >> 11 = 2^52 gives 2 - 2 = 0. The next
    // line widens the range by a small factor and, for float, rounds to the type.
    const double x = std::ldexp(static_cast<double>(u >> 11), -51) - 2.0;
    return static_cast<E>(x * (1.0 + static_cast<double>(g.below(3))));
  }
}

// Fills row by row with one draw per element, so the values depend on the seed, the shape and the
// order of the calls. Inserting a call in a test changes the operands that follow it. A matrix
// without elements draws nothing.
template <class E>
Matrix<E> random_matrix(bits::rng& g, int n, int m) {
  Matrix<E> a(n, m);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= m; ++j) a(i, j) = random_element<E>(g);
  return a;
}

// Like random_matrix, one draw per element in index order; the orientation has no effect on the
// values.
template <class E>
Vector<E> random_vector(bits::rng& g, int n, V_ALIGN align) {
  Vector<E> v(n, align);
  for (int k = 1; k <= n; ++k) v(k) = random_element<E>(g);
  return v;
}

// An empty fixture: it only carries the element type, and the tests keep their operands in local
// variables.
template <class E>
class Operators : public testing::Test {};
TYPED_TEST_SUITE(Operators, ElementTypes, TypeName);

// A suite of its own for tests that need NaN or -0, which int does not have.
template <class E>
class FloatingOperators : public testing::Test {};
TYPED_TEST_SUITE(FloatingOperators, FloatingTypes, TypeName);

TYPED_TEST(Operators, NotEqualIsTheNegationOfEqualityInBothOrders) {
  using E = TypeParam;
  // The expected answer of == is stored, and that of != is derived from it, so one table serves
  // both operators.
  struct Case {
    Matrix<E> a, b;
    BOOL equal;
  };
  // The cases are equal matrices, one differing element, the same elements in another shape, and
  // two shapes without elements. For 0 x 2 against 2 x 0 only the dimensions can tell the operands
  // apart.
  const Case cases[] = {
      {Matrix<E>{{1, 2}, {3, 4}}, Matrix<E>{{1, 2}, {3, 4}}, zu::TRUE},
      {Matrix<E>{{1, 2}, {3, 4}}, Matrix<E>{{1, 2}, {3, 5}}, zu::FALSE},
      {Matrix<E>{{1, 2}}, Matrix<E>{{1}, {2}}, zu::FALSE},
      {Matrix<E>(0, 2), Matrix<E>(2, 0), zu::FALSE},
      {Matrix<E>(0, 0), Matrix<E>(0, 0), zu::TRUE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a != c.b, c.equal == zu::TRUE ? zu::FALSE : zu::TRUE);
    EXPECT_EQ(c.b != c.a, c.equal == zu::TRUE ? zu::FALSE : zu::TRUE);
    // Row 1 exists only when the matrix has rows; an empty horizontal vector stands in otherwise.
    const Vector<E> u = c.a.nrows() > 0 ? c.a.row(1) : Vector<E>(0, V_HORIZ);
    const Vector<E> w = c.b.nrows() > 0 ? c.b.row(1) : Vector<E>(0, V_HORIZ);
    // The expectation comes from u == w and not from c.equal, because different matrices can share
    // a first row: {{1, 2}, {3, 4}} and {{1, 2}, {3, 5}} both give {1, 2}.
    EXPECT_EQ(u != w, u == w ? zu::FALSE : zu::TRUE);
    EXPECT_EQ(w != u, u != w);
  }
  const auto v = vec<E>(V_VERT, {1, 2});
  EXPECT_EQ(v != v, zu::FALSE);
  // The transpose has the same elements and length, so orientation alone must make the vectors
  // unequal.
  EXPECT_EQ(v != v.T(), zu::TRUE);
  EXPECT_EQ(v != vec<E>(V_VERT, {1, 3}), zu::TRUE);
}

// Quirk 2: a NaN equals anything and -0 equals 0, so neither makes != TRUE.
TYPED_TEST(FloatingOperators, NotEqualFollowsTheEqualityQuirk) {
  using E = TypeParam;
  const E nan = std::numeric_limits<E>::quiet_NaN();
  const Matrix<E> a{{nan, E(-0.0)}};
  EXPECT_EQ(a != a, zu::FALSE);
  // The extra parentheses are needed: the preprocessor does not see braces as grouping, so the
  // comma between the elements would otherwise split the macro's arguments.
  EXPECT_EQ((a != Matrix<E>{{E(7), E(0)}}), zu::FALSE);
  // The NaN still matches 7, but -0 against 1 is a real difference, and one such element is enough
  // for TRUE.
  EXPECT_EQ((a != Matrix<E>{{E(7), E(1)}}), zu::TRUE);
  const auto v = vec<E>(V_HORIZ, {nan, E(-0.0)});
  EXPECT_EQ(v != vec<E>(V_HORIZ, {E(1), E(0)}), zu::FALSE);
}

TYPED_TEST(Operators, CompoundAssignmentOfMatrices) {
  using E = TypeParam;
  // One row of the table: op selects the compound operator, want is the left operand afterwards,
  // and message is the exact text expected on cerr, empty when the shapes fit.
  struct Case {
    const char* name;
    char op;
    Matrix<E> a, b, want;
    const char* message;
  };
  const Matrix<E> b23{{1, 2, 3}, {4, 5, 6}};
  // When the shapes do not fit, the left operand ends up as a copy of the right one, so want
  // repeats b in the fault cases. ProductFault uses the transpose because 3 x 2 times the 2 x 3
  // b23 would be a valid product. ProductChangesShape shows the target being resized from 1 x 2 to
  // 1 x 3.
  const Case cases[] = {
      {"Sum", '+', Matrix<E>{{1, 2}, {3, 4}}, Matrix<E>{{10, 20}, {30, 40}},
       Matrix<E>{{11, 22}, {33, 44}}, ""},
      {"Difference", '-', Matrix<E>{{1, 2}, {3, 4}}, Matrix<E>{{10, 20}, {30, 40}},
       Matrix<E>{{-9, -18}, {-27, -36}}, ""},
      {"Product", '*', Matrix<E>{{1, 2}, {3, 4}}, Matrix<E>{{5, 6}, {7, 8}},
       Matrix<E>{{19, 22}, {43, 50}}, ""},
      {"ProductChangesShape", '*', Matrix<E>{{1, 1}}, b23, Matrix<E>{{5, 7, 9}}, ""},
      {"EmptySum", '+', Matrix<E>(0, 3), Matrix<E>(0, 3), Matrix<E>(0, 3), ""},
      {"SumFault", '+', Matrix<E>{{1, 2}, {3, 4}}, b23, b23,
       "Added matrices must have identical dimensions!\n"},
      {"DifferenceFault", '-', Matrix<E>{{1, 2, 3}}, b23, b23,
       "Subtracted matrices must have identical dimensions!\n"},
      {"ProductFault", '*', Matrix<E>{{1, 2}, {3, 4}, {5, 6}}, b23.T(), b23.T(),
       "Undefined matrix multiplication!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is const and the operator changes its left operand, so it works on a copy.
    Matrix<E> a = c.a;
    Matrix<E>* self = nullptr;
    const std::string err = cerr_of([&] {
      // The address of the returned reference is kept, to prove below that the operator returns
      // its own left operand and not a temporary or the right operand.
      self = c.op == '+' ? &(a += c.b) : c.op == '-' ? &(a -= c.b) : &(a *= c.b);
    });
    EXPECT_EQ(self, &a);
    EXPECT_EQ(err, c.message);
    EXPECT_TRUE(identical(a, c.want));
  }
}

TYPED_TEST(Operators, CompoundAssignmentOfVectors) {
  using E = TypeParam;
  struct Case {
    const char* name;
    char op;
    Vector<E> a, b, want;
    const char* message;
  };
  const auto b3 = vec<E>(V_VERT, {1, 2, 3});
  // As with matrices, a mismatch leaves a copy of b, including its length and orientation.
  // DifferenceLength is off in both respects, horizontal of length 1 against vertical of length 3,
  // and expects the length message: length is checked first.
  const Case cases[] = {
      {"Sum", '+', vec<E>(V_VERT, {4, 5, 6}), b3, vec<E>(V_VERT, {5, 7, 9}), ""},
      {"Difference", '-', vec<E>(V_HORIZ, {4, 5}), vec<E>(V_HORIZ, {1, 7}),
       vec<E>(V_HORIZ, {3, -2}), ""},
      {"SumLength", '+', vec<E>(V_VERT, {4, 5}), b3, b3,
       "Lengths of added vectors must be identical!\n"},
      {"SumOrientation", '+', vec<E>(V_HORIZ, {4, 5, 6}), b3, b3,
       "Orientation of both vectors in vector sum must be identical!\n"},
      {"DifferenceLength", '-', vec<E>(V_HORIZ, {4}), b3, b3,
       "Lengths of subtracted vectors must be identical!\n"},
      {"DifferenceOrientation", '-', vec<E>(V_HORIZ, {4, 5, 6}), b3, b3,
       "Orientation of both vectors in vector subtraction must be identical!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vector<E> a = c.a;
    Vector<E>* self = nullptr;
    const std::string err = cerr_of([&] { self = c.op == '+' ? &(a += c.b) : &(a -= c.b); });
    EXPECT_EQ(self, &a);
    EXPECT_EQ(err, c.message);
    EXPECT_TRUE(identical(a, c.want));
  }
}

// The operand is the object being changed, reached through a reference as
// aliasing code would reach it.
TYPED_TEST(Operators, CompoundAssignmentWithItself) {
  using E = TypeParam;
  Matrix<E> a{{1, 2}, {3, 4}};
  const Matrix<E>& same = a;
  a += same;
  EXPECT_TRUE(identical(a, Matrix<E>{{2, 4}, {6, 8}}));
  // Here a is {{2, 4}, {6, 8}}, so the first row is 2*2 + 4*6 = 28 and 2*4 + 4*8 = 40. Storing 28
  // before the row is finished would make the second element 28*4 + 4*8 = 144, so the product has
  // to be complete before the operand is overwritten.
  a *= same;
  EXPECT_TRUE(identical(a, Matrix<E>{{28, 40}, {60, 88}}));
  a -= same;
  // A new matrix of this size is expected to hold +0 in every element, which is also what x - x
  // gives when rounding to nearest.
  EXPECT_TRUE(identical(a, Matrix<E>(2, 2)));
  auto v = vec<E>(V_HORIZ, {1, -2});
  const Vector<E>& w = v;
  v += w;
  EXPECT_TRUE(identical(v, vec<E>(V_HORIZ, {2, -4})));
  v -= w;
  EXPECT_TRUE(identical(v, vec<E>(V_HORIZ, {0, 0})));
}

// In place or not, a compound assignment stores what its binary operator
// gives, bit for bit, on elements with every bit in use.
TYPED_TEST(Operators, CompoundAssignmentHasTheBitsOfTheBinaryOperator) {
  using E = TypeParam;
  bits::rng g{41};
  // Sizes 1, 5 and 9. The matrices a and b are n x (n + 1) and c is (n + 1) x n, so the product
  // fits and turns x into an n x n matrix.
  for (int n = 1; n <= 9; n += 4) {
    const Matrix<E> a = random_matrix<E>(g, n, n + 1), b = random_matrix<E>(g, n, n + 1);
    const Matrix<E> c = random_matrix<E>(g, n + 1, n);
    const E s = random_element<E>(g);
    // x starts again from a before each operator, since the previous one has changed it; y does
    // the same for the vectors below.
    Matrix<E> x = a;
    EXPECT_TRUE(identical(x += b, a + b));
    x = a;
    EXPECT_TRUE(identical(x -= b, a - b));
    x = a;
    EXPECT_TRUE(identical(x *= c, a * c));
    x = a;
    // The scalar stands on the left in the reference, so this also ties *= to the other order of
    // the operands.
    EXPECT_TRUE(identical(x *= s, s * a));
    const Vector<E> u = a.row(1), w = b.row(n);
    Vector<E> y = u;
    EXPECT_TRUE(identical(y += w, u + w));
    y = u;
    EXPECT_TRUE(identical(y -= w, u - w));
    y = u;
    EXPECT_TRUE(identical(y *= s, s * u));
  }
}

TYPED_TEST(Operators, ScalarOnTheRightHasTheBitsOfTheScalarOnTheLeft) {
  using E = TypeParam;
  EXPECT_TRUE(identical(Matrix<E>{{1, -2}, {3, 0}} * E(3), Matrix<E>{{3, -6}, {9, 0}}));
  // The scalar is a plain int literal here, which must be accepted for every element type.
  EXPECT_TRUE(identical(vec<E>(V_VERT, {1, -2}) * 2, vec<E>(V_VERT, {2, -4})));
  bits::rng g{42};
  // Starting at 0 covers a matrix without rows and an empty vector. The orientation alternates
  // with n, so both are met.
  for (int n = 0; n <= 7; ++n) {
    const Matrix<E> a = random_matrix<E>(g, n, 3);
    const Vector<E> v = random_vector<E>(g, n, n % 2 == 0 ? V_HORIZ : V_VERT);
    const E s = random_element<E>(g);
    EXPECT_TRUE(identical(a * s, s * a));
    EXPECT_TRUE(identical(v * s, s * v));
  }
}

TEST(IntWrap, ScalarMultipleAndSumWrapModulo2To32) {
  // INT_MAX * 2 = 2^32 - 2, which wraps to -2, and INT_MIN * 2 = -2^32, which wraps to 0. Signed
  // overflow is undefined in C++, so these results cannot be left to plain int arithmetic.
  Matrix<int> a{{INT_MAX, INT_MIN}};
  EXPECT_TRUE(identical(a * 2, Matrix<int>{{-2, 0}}));
  a += Matrix<int>{{1, -1}};
  EXPECT_TRUE(identical(a, Matrix<int>{{INT_MIN, INT_MAX}}));
  // 65536 * 65536 is exactly 2^32, so nothing remains of the product in 32 bits.
  auto v = vec<int>(V_HORIZ, {65536});
  v *= 65536;
  EXPECT_TRUE(identical(v, vec<int>(V_HORIZ, {0})));
}

// The dividend x, the divisor a and the expected x / a. The divisor is nonzero in every case; zero
// has a test of its own.
struct IntQuotient {
  const char* name;
  int x, a, want;
};

class IntDivision : public testing::TestWithParam<IntQuotient> {};

// Truncating division, and INT_MIN / -1 wrapping as -INT_MIN does.
TEST_P(IntDivision, TruncatesTowardZero) {
  const IntQuotient& q = GetParam();
  // Four routes must agree: / and /= on a matrix and on a vector. The checks run inside the
  // capture, so the final comparison shows that none of them wrote a message.
  const std::string err = cerr_of([&] {
    EXPECT_EQ((Matrix<int>{{q.x}} / q.a)(1, 1), q.want);
    EXPECT_EQ((vec<int>(V_VERT, {q.x}) / q.a)(1), q.want);
    Matrix<int> m{{q.x, q.x}};
    m /= q.a;
    EXPECT_TRUE(identical(m, Matrix<int>{{q.want, q.want}}));
    auto v = vec<int>(V_HORIZ, {q.x});
    v /= q.a;
    EXPECT_EQ(v(1), q.want);
  });
  EXPECT_EQ(err, "");
}

// -7 / 2 is -3 and not the -4 that rounding down would give. INT_MIN / -1 would be 2^31, one more
// than INT_MAX, and wraps back to INT_MIN. MinByMin and MaxByMin put the extreme value in the
// divisor.
INSTANTIATE_TEST_SUITE_P(Cases, IntDivision,
                         testing::Values(IntQuotient{"Even", 12, 4, 3},
                                         IntQuotient{"Positive", 7, 2, 3},
                                         IntQuotient{"NegativeDividend", -7, 2, -3},
                                         IntQuotient{"NegativeDivisor", 7, -2, -3},
                                         IntQuotient{"BothNegative", -7, -2, 3},
                                         IntQuotient{"Smaller", 3, 7, 0},
                                         IntQuotient{"ByMinusOne", INT_MAX, -1, -INT_MAX},
                                         IntQuotient{"MinByMinusOne", INT_MIN, -1, INT_MIN},
                                         IntQuotient{"MinByOne", INT_MIN, 1, INT_MIN},
                                         IntQuotient{"MinByMin", INT_MIN, INT_MIN, 1},
                                         IntQuotient{"MaxByMin", INT_MAX, INT_MIN, 0}),
                         CaseName());

TEST(IntDivision, ByZeroIsReportedAndLeavesTheOperand) {
  const Matrix<int> m{{5, -6}, {7, INT_MIN}};
  const auto v = vec<int>(V_VERT, {5, -6});
  // r starts with another shape than m, so the match below proves that the failed division
  // returned a copy of its operand.
  Matrix<int> r(0, 0);
  EXPECT_EQ(cerr_of([&] { r = m / 0; }), "Attempting to divide a matrix by zero!\n");
  EXPECT_TRUE(identical(r, m));
  Matrix<int> x = m;
  EXPECT_EQ(cerr_of([&] { EXPECT_EQ(&(x /= 0), &x); }), "Attempting to divide a matrix by zero!\n");
  EXPECT_TRUE(identical(x, m));
  // The divisor is checked even when there is no element to divide. The cast discards the result,
  // as only the message is of interest.
  EXPECT_EQ(cerr_of([] { static_cast<void>(Matrix<int>(0, 0) / 0); }),
            "Attempting to divide a matrix by zero!\n");
  Vector<int> s(0, V_HORIZ);
  EXPECT_EQ(cerr_of([&] { s = v / 0; }), "Attempting to divide a vector by zero!\n");
  EXPECT_TRUE(identical(s, v));
  Vector<int> y = v;
  EXPECT_EQ(cerr_of([&] { y /= 0; }), "Attempting to divide a vector by zero!\n");
  EXPECT_TRUE(identical(y, v));
}

// The correctly rounded quotients, written out by hand; a zero divisor is
// IEEE's, without a message.
TEST(FloatingDivision, IsTheRoundedQuotient) {
  const float f_inf = std::numeric_limits<float>::infinity();
  const double d_inf = std::numeric_limits<double>::infinity();
  const float f_nan = std::numeric_limits<float>::quiet_NaN();
  const double d_nan = std::numeric_limits<double>::quiet_NaN();
  const std::string err = cerr_of([&] {
    // Hexadecimal literals name the exact bits of the result, so no decimal rounding enters the
    // expectation.
    EXPECT_TRUE(identical(Matrix<float>{{1, 2, -1, 0}} / 3.0f,
                          Matrix<float>{{0x1.555556p-2f, 0x1.555556p-1f, -0x1.555556p-2f, 0}}));
    EXPECT_TRUE(identical(
        Matrix<double>{{1, 2, -1, 0}} / 3.0,
        Matrix<double>{{0x1.5555555555555p-2, 0x1.5555555555555p-1, -0x1.5555555555555p-2, 0}}));
    EXPECT_TRUE(identical(vec<float>(V_VERT, {1, 7}) / 10.0f,
                          vec<float>(V_VERT, {0x1.99999ap-4f, 0x1.666666p-1f})));
    // 7 / 10 has to be divided directly: multiplying by a rounded reciprocal, 7 * 0.1, gives
    // 0.7000000000000001 in double, which is another bit pattern.
    EXPECT_TRUE(identical(vec<double>(V_HORIZ, {1, 7}) / 10.0,
                          vec<double>(V_HORIZ, {0x1.999999999999ap-4, 0x1.6666666666666p-1})));
    // Below the normal range the quotient still rounds once: 2^-149 / 2 is
    // the tie between 0 and the least subnormal, which goes to the even 0;
    // 3 * 2^-149 / 2 goes to the even 2^-148.
    EXPECT_TRUE(
        identical(Matrix<float>{{0x1p-149f, 0x3p-149f}} / 2.0f, Matrix<float>{{0.0f, 0x1p-148f}}));
    // 0 / 0 must give the quiet NaN with exactly the bits of f_nan, sign included, as identical
    // compares bits.
    EXPECT_TRUE(identical(Matrix<float>{{1, -1, 0}} / 0.0f, Matrix<float>{{f_inf, -f_inf, f_nan}}));
    // The sign of the zero divisor counts: 1 / -0 is minus infinity and -1 / -0 is plus infinity.
    EXPECT_TRUE(identical(Matrix<double>{{1, -1}} / -0.0, Matrix<double>{{-d_inf, d_inf}}));
    Matrix<double> m{{0, 1e300}};
    m /= 0.0;
    EXPECT_TRUE(identical(m, Matrix<double>{{d_nan, d_inf}}));
    // 4 / 2^100 is exactly 2^-98, while 1e-30 / 2^100 is about 8e-61, far below half the least
    // float subnormal, and becomes 0.
    auto v = vec<float>(V_HORIZ, {4, 1e-30f});
    v /= 0x1p100f;
    EXPECT_TRUE(identical(v, vec<float>(V_HORIZ, {0x1p-98f, 0.0f})));
  });
  EXPECT_EQ(err, "");
}

// A NaN that enters a quotient or a multiple with a sign or a payload
// leaves as the one quiet NaN.
TYPED_TEST(FloatingOperators, ComputedNaNsAreTheOneNaN) {
  using E = TypeParam;
  // The negation sets the sign and the OR sets the lowest payload bit, so both must be cleared for
  // the results to match nan.
  const E odd = bits::from<E>(bits::of(-std::numeric_limits<E>::quiet_NaN()) | 1u);
  const E nan = std::numeric_limits<E>::quiet_NaN();
  Matrix<E> a{{odd, E(1)}};
  EXPECT_TRUE(identical(a / E(2), Matrix<E>{{nan, E(0.5)}}));
  EXPECT_TRUE(identical(a * E(2), Matrix<E>{{nan, E(2)}}));
  a /= E(4);
  EXPECT_TRUE(identical(a, Matrix<E>{{nan, E(0.25)}}));
  auto v = vec<E>(V_VERT, {odd});
  v *= E(3);
  EXPECT_TRUE(identical(v, vec<E>(V_VERT, {nan})));
  Matrix<E> s{{odd}};
  s += Matrix<E>{{E(1)}};
  EXPECT_TRUE(identical(s, Matrix<E>{{nan}}));
}

TYPED_TEST(Operators, MatrixTimesVectorByHand) {
  using E = TypeParam;
  const Matrix<E> a{{1, 2, 3}, {4, 5, 6}};
  std::string err = cerr_of([&] {
    // The rows give 1 - 3 = -2 and 4 - 6 = -2. With the vector on the left the columns give 2 - 4,
    // 4 - 5 and 6 - 6.
    EXPECT_TRUE(identical(a * vec<E>(V_VERT, {1, 0, -1}), vec<E>(V_VERT, {-2, -2})));
    EXPECT_TRUE(identical(vec<E>(V_HORIZ, {2, -1}) * a, vec<E>(V_HORIZ, {-2, -1, 0})));
    // With an inner dimension of 0 each element is an empty sum, so the result has its full length
    // and holds zeros. With 0 rows, two lines below, the result is empty instead.
    EXPECT_TRUE(identical(Matrix<E>(2, 0) * Vector<E>(0, V_VERT), vec<E>(V_VERT, {0, 0})));
    EXPECT_TRUE(identical(Vector<E>(0, V_HORIZ) * Matrix<E>(0, 3), vec<E>(V_HORIZ, {0, 0, 0})));
    EXPECT_TRUE(identical(Matrix<E>(0, 2) * vec<E>(V_VERT, {1, 2}), Vector<E>(0, V_VERT)));
  });
  EXPECT_EQ(err, "");
}

// Each term one fused multiply-add: the cases of the product's own test,
// where rounding each product first, or summing in double, differs.
TEST(MatrixTimesVector, EachTermIsOneFusedMultiplyAdd) {
  // (2^23 + 2^11)(2^24 - 4095) = 2^47 + 2^11, so the term is 2^-24 + 2^-60:
  // just above half an ulp of 1, which lifts 1 to the next float.
  const float p = std::ldexp(8390656.0f, -35);
  const float q = std::ldexp(16773121.0f, -36);
  // Rounding the product to float first leaves 2^-24, and 1 + 2^-24 is a tie that goes to the even
  // 1. Summing in double loses the 2^-60 and then meets the same tie. Only a single rounding gives
  // the next float.
  EXPECT_EQ((Matrix<float>{{1, p}} * vec<float>(V_VERT, {1, q}))(1), std::nextafter(1.0f, 2.0f));
  EXPECT_EQ((vec<float>(V_HORIZ, {1, p}) * Matrix<float>{{1}, {q}})(1), std::nextafter(1.0f, 2.0f));
  // (1 + 2^-30)^2 - (1 + 2^-29) is 2^-60 only when the product is not rounded.
  const double a = 1 + std::ldexp(1.0, -30);
  // The exact square is 1 + 2^-29 + 2^-60. Rounded to double it loses the last part, and the sum
  // would be 0.
  EXPECT_EQ((Matrix<double>{{-(1 + std::ldexp(1.0, -29)), a}} * vec<double>(V_VERT, {1, a}))(1),
            std::ldexp(1.0, -60));
}

// int: against exact arithmetic modulo 2^32 over the whole range of int.
TEST(MatrixTimesVector, IntIsExactModulo2To32) {
  bits::rng g{43};
  for (int n = 1; n <= 20; n += 3) {
    const int p = 2 * n + 1;
    const Matrix<int> a = random_matrix<int>(g, n, p);
    const Vector<int> v = random_vector<int>(g, p, V_VERT);
    const Vector<int> u = random_vector<int>(g, n, V_HORIZ);
    const Vector<int> av = a * v, ua = u * a;
    for (int i = 1; i <= n; ++i) {
      // Unsigned arithmetic wraps modulo 2^32 by definition, so this plain loop is an independent
      // reference however often the int products overflow.
      std::uint32_t acc = 0;
      for (int k = 1; k <= p; ++k)
        acc += static_cast<std::uint32_t>(a(i, k)) * static_cast<std::uint32_t>(v(k));
      ASSERT_EQ(static_cast<std::uint32_t>(av(i)), acc) << n << " " << i;
    }
    for (int j = 1; j <= p; ++j) {
      std::uint32_t acc = 0;
      for (int k = 1; k <= n; ++k)
        acc += static_cast<std::uint32_t>(u(k)) * static_cast<std::uint32_t>(a(k, j));
      ASSERT_EQ(static_cast<std::uint32_t>(ua(j)), acc) << n << " " << j;
    }
  }
}

// Every element has the bits of the matrix product with the vector as one
// column or one row, on shapes beyond every kernel's tile and depth.
TYPED_TEST(Operators, MatrixVectorProductsHaveTheBitsOfTheMatrixProduct) {
  using E = TypeParam;
  bits::rng g{44};
  // Single rows, single columns and sizes that are mostly not powers of two, up to an inner length
  // of 300 for a * v.
  const int shapes[][2] = {{1, 1}, {3, 7}, {13, 1}, {1, 29}, {25, 40}, {37, 300}, {70, 9}};
  for (const auto& s : shapes) {
    const int n = s[0], p = s[1];
    SCOPED_TRACE(testing::Message() << n << " x " << p);
    const Matrix<E> a = random_matrix<E>(g, n, p);
    const Vector<E> v = random_vector<E>(g, p, V_VERT);
    const Vector<E> u = random_vector<E>(g, n, V_HORIZ);
    // The vectors are copied into a p x 1 and a 1 x n matrix, so that the matrix product sees the
    // same elements in the same order of summation.
    Matrix<E> column(p, 1), row(1, n);
    for (int k = 1; k <= p; ++k) column(k, 1) = v(k);
    for (int k = 1; k <= n; ++k) row(1, k) = u(k);
    const Vector<E> av = a * v;
    const Matrix<E> ac = a * column;
    for (int i = 1; i <= n; ++i) ASSERT_EQ(bits::of(av(i)), bits::of(ac(i, 1))) << i;
    const Vector<E> ua = u * a;
    const Matrix<E> ra = row * a;
    // The length is asserted before the loop below reads ua up to p, so a short result ends the
    // test instead of being indexed past its end.
    ASSERT_EQ(ua.len(), p);
    EXPECT_EQ(ua.align(), V_HORIZ);
    for (int j = 1; j <= p; ++j) ASSERT_EQ(bits::of(ua(j)), bits::of(ra(1, j))) << j;
  }
}

// The shape of the matrix, the length and orientation of the vector, and the side it stands on:
// vector_first selects v * a instead of a * v.
struct VectorShapeFault {
  const char* name;
  int rows, cols, len;
  V_ALIGN align;
  bool vector_first;
  const char* message;
};

class MatrixVectorFault : public testing::TestWithParam<VectorShapeFault> {};

// A product of a matrix and a vector that do not fit gives a copy of the
// vector, after one message; a wrong length is reported before a wrong
// orientation, as in the inner product.
TEST_P(MatrixVectorFault, WritesOneMessageAndYieldsTheVector) {
  const VectorShapeFault& f = GetParam();
  Matrix<double> a(f.rows, f.cols);
  for (int i = 1; i <= f.rows; ++i)
    for (int j = 1; j <= f.cols; ++j) a(i, j) = 10 * i + j;
  Vector<double> v(f.len, f.align);
  for (int k = 1; k <= f.len; ++k) v(k) = -k;
  Vector<double> r(0, V_HORIZ);
  const std::string err = cerr_of([&] { r = f.vector_first ? v * a : a * v; });
  // The whole captured text is compared, so a second message would fail the test as surely as a
  // missing one.
  EXPECT_EQ(err, f.message);
  EXPECT_TRUE(identical(r, v));
}

constexpr const char* kMvLength = "Undefined matrix-vector multiplication!\n";
constexpr const char* kMvOrientation =
    "Orientation of vector in matrix-vector product must be vertical!\n";
constexpr const char* kVmLength = "Undefined vector-matrix multiplication!\n";
constexpr const char* kVmOrientation =
    "Orientation of vector in vector-matrix product must be horizontal!\n";

// RowsNotColumns has the length that would fit the other side of the matrix: 3 x 2 needs 2
// elements on the right, not 3. In EmptyHorizontal the length 0 fits a 2 x 0 matrix, so the
// orientation is reported even though nothing would be multiplied.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatrixVectorFault,
    testing::Values(VectorShapeFault{"ShortVector", 2, 3, 2, V_VERT, false, kMvLength},
                    VectorShapeFault{"LongVector", 2, 3, 4, V_VERT, false, kMvLength},
                    VectorShapeFault{"RowsNotColumns", 3, 2, 3, V_VERT, false, kMvLength},
                    VectorShapeFault{"HorizontalVector", 2, 3, 3, V_HORIZ, false, kMvOrientation},
                    VectorShapeFault{"LengthBeforeOrientation", 2, 3, 2, V_HORIZ, false, kMvLength},
                    VectorShapeFault{"EmptyMatrix", 0, 0, 1, V_VERT, false, kMvLength},
                    VectorShapeFault{"EmptyHorizontal", 2, 0, 0, V_HORIZ, false, kMvOrientation},
                    VectorShapeFault{"VectorShort", 3, 2, 1, V_HORIZ, true, kVmLength},
                    VectorShapeFault{"VectorColumnsNotRows", 3, 2, 2, V_HORIZ, true, kVmLength},
                    VectorShapeFault{"VerticalVector", 3, 2, 3, V_VERT, true, kVmOrientation},
                    VectorShapeFault{"VectorLengthBeforeOrientation", 3, 2, 1, V_VERT, true,
                                     kVmLength},
                    VectorShapeFault{"VectorEmptyMatrix", 0, 0, 2, V_HORIZ, true, kVmLength}),
    CaseName());

// The source value, the int it must become, and whether the conversion is expected to write a
// message.
struct ToInt {
  const char* name;
  double from;
  int want;
  bool reported;
};

class ConversionToInt : public testing::TestWithParam<ToInt> {};

// Truncation toward zero; NaN, infinities and values beyond int's range
// saturate after one message for the whole object. The float source is
// tested where the value is a float.
TEST_P(ConversionToInt, TruncatesOrSaturates) {
  const ToInt& c = GetParam();
  constexpr const char* kMatrix =
      "Matrix elements out of int range; NaNs taken as 0, the others saturated!\n";
  constexpr const char* kVector =
      "Vector elements out of int range; NaNs taken as 0, the others saturated!\n";
  const std::string err = cerr_of([&] {
    // The value appears twice in each object, yet one message per object is expected. The 1.5
    // between them must still become 1, so an element out of range does not disturb its neighbour.
    EXPECT_TRUE(identical(Matrix<int>(Matrix<double>{{c.from, 1.5, c.from}}),
                          Matrix<int>{{c.want, 1, c.want}}));
    EXPECT_TRUE(identical(Vector<int>(vec<double>(V_VERT, {c.from, c.from})),
                          vec<int>(V_VERT, {c.want, c.want})));
  });
  // The matrix is converted before the vector, so its message comes first in the captured text.
  EXPECT_EQ(err, c.reported ? std::string(kMatrix) + kVector : std::string());
  const auto f = static_cast<float>(c.from);
  // A float source is used only if it holds the same value: 2147483647.0 becomes 2^31 as a float
  // and would need another expectation, so it is skipped. The second condition is true for NaN
  // alone, which never equals itself.
  if (static_cast<double>(f) == c.from || c.from != c.from) {
    const std::string ferr = cerr_of(
        [&] { EXPECT_TRUE(identical(Matrix<int>(Matrix<float>{{f}}), Matrix<int>{{c.want}})); });
    EXPECT_EQ(ferr, c.reported ? kMatrix : "");
  }
}

// The limits apply to the truncated value: 2147483647.99 still becomes INT_MAX silently and 2^31
// is the first value reported. Below, -2147483648.99 still becomes INT_MIN silently and
// -2147483649 is reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionToInt,
    testing::Values(ToInt{"Positive", 2.75, 2, false}, ToInt{"Negative", -2.75, -2, false},
                    ToInt{"MinusZero", -0.0, 0, false}, ToInt{"BelowOne", -0.5, 0, false},
                    ToInt{"Max", 2147483647.0, INT_MAX, false},
                    ToInt{"JustBelowTwoTo31", 2147483647.99, INT_MAX, false},
                    ToInt{"Min", -2147483648.0, INT_MIN, false},
                    ToInt{"JustAboveMinusTwoTo31Less1", -2147483648.99, INT_MIN, false},
                    ToInt{"TwoTo31", 2147483648.0, INT_MAX, true},
                    ToInt{"MinusTwoTo31Less1", -2147483649.0, INT_MIN, true},
                    ToInt{"Large", 1e300, INT_MAX, true},
                    ToInt{"LargeNegative", -3e9, INT_MIN, true},
                    ToInt{"Infinity", HUGE_VAL, INT_MAX, true},
                    ToInt{"MinusInfinity", -HUGE_VAL, INT_MIN, true},
                    ToInt{"NaN", std::numeric_limits<double>::quiet_NaN(), 0, true}),
    CaseName());

// To float and double: float to double exactly, the rest rounded once to
// nearest (ties to even), the values written out by hand.
TEST(Conversion, RoundsToNearestOnce) {
  const float f_inf = std::numeric_limits<float>::infinity();
  const std::string err = cerr_of([&] {
    // 1 + 2^-24 is a tie and goes to the even 1; the added 2^-52 breaks the tie upwards. 1 + 3 *
    // 2^-24 is a tie that goes up to the even 1 + 2^-22. In the second row 1e300 overflows to
    // infinity, and 1.5 * 2^-150, three quarters of the least subnormal, rounds up to it.
    EXPECT_TRUE(identical(
        Matrix<float>(Matrix<double>{{0.1, 1 + 0x1p-24, 1 + 0x1p-24 + 0x1p-52, 1 + 0x3p-24},
                                     {1e300, -1e300, 1e-50, 0x1.8p-150}}),
        Matrix<float>{{0x1.99999ap-4f, 1.0f, 0x1.000002p0f, 0x1.000004p0f},
                      {f_inf, -f_inf, 0.0f, 0x1p-149f}}));
    EXPECT_TRUE(identical(Matrix<double>(Matrix<float>{{0x1.99999ap-4f, -0x1p-149f, f_inf}}),
                          Matrix<double>{{0x1.99999ap-4, -0x1p-149, HUGE_VAL}}));
    // A float has 24 bits of precision, so 2^24 + 1 is a tie that goes down to 2^24 and 2^24 + 3
    // is a tie that goes up to 2^24 + 4. INT_MAX rounds to 2^31.
    EXPECT_TRUE(identical(Matrix<float>(Matrix<int>{{16777217, 16777219, INT_MAX, -16777217}}),
                          Matrix<float>{{16777216.0f, 16777220.0f, 2147483648.0f, -16777216.0f}}));
    // Every int fits in a double exactly, so even the ends of the range come through unchanged.
    EXPECT_TRUE(identical(Matrix<double>(Matrix<int>{{INT_MIN, INT_MAX, -1}}),
                          Matrix<double>{{-2147483648.0, 2147483647.0, -1.0}}));
    EXPECT_TRUE(
        identical(Vector<double>(vec<int>(V_HORIZ, {3, -4})), vec<double>(V_HORIZ, {3.0, -4.0})));
    EXPECT_TRUE(identical(Vector<float>(vec<double>(V_VERT, {0.1})), vec<float>(V_VERT, {0.1f})));
  });
  EXPECT_EQ(err, "");
  // -0 keeps its sign.
  EXPECT_TRUE(identical(Vector<float>(vec<double>(V_VERT, {-0.0})), vec<float>(V_VERT, {-0.0f})));
}

TEST(Conversion, KeepsShapeAndOrientation) {
  // Without elements there is nothing to convert, but the dimensions must carry over: 3 x 0 must
  // not collapse to 0 x 0.
  const Matrix<double> a = Matrix<double>(Matrix<int>(3, 0));
  EXPECT_EQ(a.nrows(), 3);
  EXPECT_EQ(a.ncols(), 0);
  const Matrix<int> b = Matrix<int>(Matrix<float>(0, 4));
  EXPECT_EQ(b.nrows(), 0);
  EXPECT_EQ(b.ncols(), 4);
  const Vector<float> v = Vector<float>(Vector<int>(0, V_VERT));
  EXPECT_EQ(v.len(), 0);
  EXPECT_EQ(v.align(), V_VERT);
}

// Any NaN converted between float and double becomes the one quiet NaN.
TEST(Conversion, NaNBecomesTheOneNaN) {
  // Both patterns have the sign set and a nonzero payload, so a conversion that merely carried
  // them along would not match the plain quiet NaN. The 1 beside the NaN in the matrices must
  // convert as usual.
  const float f_odd = bits::from<float>(0xffc00001u);
  const double d_odd = bits::from<double>(0xfff8000000000001u);
  const float f_nan = std::numeric_limits<float>::quiet_NaN();
  const double d_nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(identical(Matrix<double>(Matrix<float>{{f_odd, 1}}), Matrix<double>{{d_nan, 1}}));
  EXPECT_TRUE(identical(Matrix<float>(Matrix<double>{{d_odd, 1}}), Matrix<float>{{f_nan, 1}}));
  EXPECT_TRUE(
      identical(Vector<double>(vec<float>(V_HORIZ, {f_odd})), vec<double>(V_HORIZ, {d_nan})));
  EXPECT_TRUE(
      identical(Vector<float>(vec<double>(V_HORIZ, {d_odd})), vec<float>(V_HORIZ, {f_nan})));
}

}  // namespace
