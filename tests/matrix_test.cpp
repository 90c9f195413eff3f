/*
 * Exercises the matrix class through its public operations: construction, copying, subscripts,
 * text output and input, arithmetic and the shape predicates. Typed tests repeat one body for each
 * element type, and tables hold the cases that differ only in data. Faults are not expected to
 * throw: the operation writes a message and yields a fallback, so these tests run it inside
 * cerr_of() and compare both the captured text and the result. Expected matrices come from mat(),
 * which lists elements row by row, while subscripts count from 1.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "model.h"
#include "support.h"
#include "zumatrix.h"

namespace {

using support::CaseName;
using support::cerr_of;
using support::ElementTypes;
using support::text;
using support::TypeName;

using model::mat;
using zu::Matrix;

template <class E>
class MatrixTyped : public testing::Test {};
TYPED_TEST_SUITE(MatrixTyped, ElementTypes, TypeName);

TYPED_TEST(MatrixTyped, NewMatrixIsZeroWithItsDimensions) {
  Matrix<TypeParam> m(2, 3);
  EXPECT_EQ(m.nrows(), 2);
  EXPECT_EQ(m.ncols(), 3);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(m(i, j), TypeParam(0));
}

// One element is written on each side after the copy, so storage shared between the two would show
// whichever matrix is changed.
TYPED_TEST(MatrixTyped, CopiesAreIndependent) {
  auto a = mat<TypeParam>(2, 2, {1, 2, 3, 4});
  Matrix<TypeParam> b(a);
  b(1, 1) = 9;
  EXPECT_EQ(a(1, 1), TypeParam(1));
  a(2, 2) = 7;
  EXPECT_EQ(b(2, 2), TypeParam(4));
}

// Unlike the arithmetic operators, assignment accepts any shape: the 2 x 2 target becomes 3 x 1
// without a message. The write at the end proves that it has elements of its own.
TYPED_TEST(MatrixTyped, AssignmentTakesTheSourceShapeSilently) {
  auto src = mat<TypeParam>(3, 1, {5, 6, 7});
  Matrix<TypeParam> dst(2, 2);
  std::string err = cerr_of([&] { dst = src; });
  EXPECT_EQ(err, "");
  EXPECT_EQ(dst.nrows(), 3);
  EXPECT_EQ(dst.ncols(), 1);
  EXPECT_TRUE(dst == src);
  dst(1, 1) = 0;
  EXPECT_EQ(src(1, 1), TypeParam(5));
}

// An assignment that released or emptied its target before reading the source would lose the
// elements here. The move needs the same care, since a matrix moved from is otherwise left 0 x 0.
TYPED_TEST(MatrixTyped, SelfAssignmentLeavesTheMatrixUnchanged) {
  auto a = mat<TypeParam>(2, 2, {1, 2, 3, 4});
  Matrix<TypeParam>& alias = a;
  a = alias;
  EXPECT_TRUE(a == mat<TypeParam>(2, 2, {1, 2, 3, 4}));
  a = std::move(alias);
  EXPECT_TRUE(a == mat<TypeParam>(2, 2, {1, 2, 3, 4}));
}

// The class promises more than the usual unspecified state: after move construction and move
// assignment alike the source has no rows. Reading it after the move is therefore intended.
TYPED_TEST(MatrixTyped, MovedFromMatrixIsEmpty) {
  auto a = mat<TypeParam>(2, 2, {1, 2, 3, 4});
  Matrix<TypeParam> b(std::move(a));
  EXPECT_EQ(b(2, 1), TypeParam(3));
  EXPECT_EQ(a.nrows(), 0);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.ncols(), 0);
  Matrix<TypeParam> c(1, 1);
  c = std::move(b);
  EXPECT_EQ(c.nrows(), 2);
  EXPECT_EQ(b.nrows(), 0);  // NOLINT(bugprone-use-after-move)
}

// Only the negative dimension is replaced; the 3 columns are kept. The message gives the value
// that was asked for.
TYPED_TEST(MatrixTyped, NegativeDimensionIsReportedAndTakenAsZero) {
  std::string err = cerr_of([] {
    Matrix<TypeParam> m(-2, 3);
    EXPECT_EQ(m.nrows(), 0);
    EXPECT_EQ(m.ncols(), 3);
  });
  EXPECT_EQ(err, "Negative matrix dimension -2 taken as 0!\n");
}

TYPED_TEST(MatrixTyped, BracesListTheRows) {
  const Matrix<TypeParam> m{{1, 2, 3}, {4, 5, 6}};
  EXPECT_TRUE(m == mat<TypeParam>(2, 3, {1, 2, 3, 4, 5, 6}));
  // This form is copy-list-initialisation, which would not compile if the constructor taking the
  // rows were explicit.
  const Matrix<TypeParam> copied = {{7}, {8}};
  EXPECT_TRUE(copied == mat<TypeParam>(2, 1, {7, 8}));
}

// What each brace form of an int matrix means: two numbers are the
// dimensions, a list of lists the rows. The elements are row by row.
struct Braces {
  const char* name;
  // A function rather than a finished matrix, so that the construction runs inside cerr_of(). A
  // matrix stored in the table would write its message during static initialisation, before any
  // test could capture it. The lambdas must not capture anything, or they would not convert to
  // this pointer.
  Matrix<int> (*make)();
  int rows, cols;
  std::vector<int> elements;
  const char* message;
};

const char* const kRagged = "Matrix rows of unequal length; the short ones padded with zeros!\n";

const Braces kBraces[] = {
    {"TwoNumbersAreDimensions",
     [] {
       return Matrix<int>{2, 3};
     },
     2,
     3,
     {0, 0, 0, 0, 0, 0},
     ""},
    {"TwoNumbersCopyListInitialised",
     []() -> Matrix<int> {
       // The named variable matters: it tests the form with the equals sign, which needs a
       // constructor from two dimensions that is not explicit.
       Matrix<int> m = {2, 3};
       return m;
     },
     2,
     3,
     {0, 0, 0, 0, 0, 0},
     ""},
    {"TwoNumbersInParentheses",
     [] {
       return Matrix<int>({2, 3});
     },
     2,
     3,
     {0, 0, 0, 0, 0, 0},
     ""},
    {"OneRowOfTwo",
     [] {
       // The second pair of braces changes the meaning: {2, 3} gives six zeros in 2 x 3, {{2, 3}}
       // a single row with the elements 2 and 3.
       return Matrix<int>{{2, 3}};
     },
     1,
     2,
     {2, 3},
     ""},
    {"NothingIsZeroByZero", [] { return Matrix<int>{}; }, 0, 0, {}, ""},
    {"OneEmptyRow", [] { return Matrix<int>{{}}; }, 1, 0, {}, ""},
    {"LaterRowShorter",
     [] {
       return Matrix<int>{{1, 2}, {3}};
     },
     2,
     2,
     {1, 2, 3, 0},
     kRagged},
    {"LaterRowLonger",
     [] {
       // The longest row sets the width, even when it is not the first. Here that is 2, so {1}
       // becomes 1 0 and {} becomes 0 0. Two rows are padded, yet the message appears once.
       return Matrix<int>{{1}, {2, 3}, {}};
     },
     3,
     2,
     {1, 0, 2, 3, 0, 0},
     kRagged},
};

class MatrixBraces : public testing::TestWithParam<Braces> {};

TEST_P(MatrixBraces, FormMeansWhatTheHeaderSays) {
  const Braces& b = GetParam();
  Matrix<int> m(0, 0);
  EXPECT_EQ(cerr_of([&] { m = b.make(); }), b.message);
  ASSERT_EQ(m.nrows(), b.rows);
  ASSERT_EQ(m.ncols(), b.cols);
  std::vector<int> got;
  for (int i = 1; i <= m.nrows(); ++i)
    for (int j = 1; j <= m.ncols(); ++j) got.push_back(m(i, j));
  EXPECT_EQ(got, b.elements);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatrixBraces, testing::ValuesIn(kBraces), CaseName());

struct Subscript {
  int i, j;
  const char* message;
};

class MatrixSubscript : public testing::TestWithParam<Subscript> {};

// A bad subscript refers to element (1, 1), for writing as for reading: the 9 lands there and the
// other three elements keep their values. The const overload must behave the same way.
TEST_P(MatrixSubscript, OutOfRangeFallsBackToTheFirstElement) {
  const Subscript& s = GetParam();
  auto m = mat<int>(2, 2, {1, 2, 3, 4});
  std::string err = cerr_of([&] { m(s.i, s.j) = 9; });
  EXPECT_EQ(err, s.message);
  EXPECT_TRUE(m == mat<int>(2, 2, {9, 2, 3, 4}));

  const Matrix<int>& cm = m;
  err = cerr_of([&] { EXPECT_EQ(cm(s.i, s.j), 9); });
  EXPECT_EQ(err, s.message);
}

// With both subscripts wrong, as in (0,3), there is still one message, and it repeats the pair as
// it was given.
INSTANTIATE_TEST_SUITE_P(Cases, MatrixSubscript,
                         testing::Values(Subscript{3, 1, "Subscript out of range - (3,1)!\n"},
                                         Subscript{1, 0, "Subscript out of range - (1,0)!\n"},
                                         Subscript{0, 1, "Subscript out of range - (0,1)!\n"},
                                         Subscript{1, 3, "Subscript out of range - (1,3)!\n"},
                                         Subscript{0, 3, "Subscript out of range - (0,3)!\n"},
                                         Subscript{-5, 2, "Subscript out of range - (-5,2)!\n"}));

// Without elements there is no (1, 1) to fall back to. The 5 written to the substitute must not be
// seen by the next access, which reads 0 again, nor may it reach the storage of another matrix.
// Each of the two accesses reports itself.
TEST(MatrixSubscriptEmpty, FallbackIsAZeroOutsideEveryBlock) {
  Matrix<float> empty(0, 3);
  Matrix<float> other = mat<float>(1, 1, {4});
  std::string err = cerr_of([&] {
    empty(1, 1) = 5;
    EXPECT_EQ(empty(1, 1), 0.0f);
  });
  EXPECT_EQ(err, "Subscript out of range - (1,1)!\nSubscript out of range - (1,1)!\n");
  EXPECT_EQ(other(1, 1), 4.0f);
}

struct TextCase {
  const char* name;
  std::string (*write)();
  const char* expected;
};

const TextCase kTextCases[] = {
    {"IntRows",
     [] {
       // A tab stands between elements only, while a line feed follows every row, the last one
       // included.
       return text(mat<int>(2, 3, {1, 2, 3, 4, 5, 6}));
     },
     "1\t2\t3\n4\t5\t6\n"},
    {"OneByOne", [] { return text(mat<int>(1, 1, {-7})); }, "-7\n"},
    {"FloatColumn",
     [] {
       return text(mat<float>(3, 1, {0.5f, 2, -1}));
     },
     "0.5\n2\n-1\n"},
    {"DoubleDefaultFormat",
     [] {
       // The stream's default of six significant digits applies, so 1 / 3 is cut to 0.333333 and
       // the output does not carry the full value of a double.
       return text(mat<double>(1, 2, {1.0 / 3, 1e20}));
     },
     "0.333333\t1e+20\n"},
    {"NoRows", [] { return text(Matrix<int>(0, 4)); }, ""},
    {"StreamPrecisionApplies",
     [] {
       // Precision and fixed notation stay set on the stream, so they reach each element: 2 is
       // written as 2.000.
       std::ostringstream os;
       os << std::setprecision(3) << std::fixed << mat<double>(1, 2, {1.0 / 3, 2});
       return os.str();
     },
     "0.333\t2.000\n"},
};

class MatrixText : public testing::TestWithParam<TextCase> {};

TEST_P(MatrixText, WritesRowsWithTabsAndLineFeeds) {
  std::string out;
  EXPECT_EQ(cerr_of([&] { out = GetParam().write(); }), "");
  EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatrixText, testing::ValuesIn(kTextCases), CaseName());

// A row's last element is asked for even if there are no columns, hence the subscript 0 in the
// messages. The fallback supplies the 0 that is printed for each of the two rows.
TEST(MatrixText, RowsWithoutColumnsReportEachMissingElement) {
  Matrix<int> m(2, 0);
  std::string out;
  std::string err = cerr_of([&] { out = text(m); });
  EXPECT_EQ(out, "0\n0\n");
  EXPECT_EQ(err, "Subscript out of range - (1,0)!\nSubscript out of range - (2,0)!\n");
}

TEST(MatrixRead, WhiteSpaceOfAnyKindSeparatesValues) {
  for (const char* input : {"1 2 3 4", "1\n2\n3\n4\n", "  1\t2\n\n3 4 5"}) {
    std::istringstream is(input);
    Matrix<int> m(2, 2);
    is >> m;
    EXPECT_TRUE(m == mat<int>(2, 2, {1, 2, 3, 4})) << input;
  }
}

// Reading takes exactly rows times columns values and never resizes the matrix: two here, which
// leaves the 7 in the stream, and none for 0 x 0, which leaves the 9.
TEST(MatrixRead, ReadsIntoTheExistingShapeOnly) {
  std::istringstream is("0.5 -2 7");
  Matrix<float> m(1, 2);
  is >> m;
  EXPECT_TRUE(m == mat<float>(1, 2, {0.5f, -2}));
  int rest = 0;
  is >> rest;
  EXPECT_EQ(rest, 7);

  std::istringstream untouched("9");
  Matrix<float> none(0, 0);
  untouched >> none;
  untouched >> rest;
  EXPECT_EQ(rest, 9);
}

struct ShapeFault {
  const char* name;
  int ar, ac, br, bc;
  char op;
  const char* message;
};

class MatrixShapeFault : public testing::TestWithParam<ShapeFault> {};

// The left operand is all zeros and b(i, j) is 10 * i + j, so (2, 1) holds 21. Only a true copy of
// the right operand, shape included, can compare equal.
TEST_P(MatrixShapeFault, WritesOneMessageAndYieldsTheRightOperand) {
  const ShapeFault& f = GetParam();
  Matrix<int> a(f.ar, f.ac);
  Matrix<int> b(f.br, f.bc);
  for (int i = 1; i <= f.br; ++i)
    for (int j = 1; j <= f.bc; ++j) b(i, j) = 10 * i + j;
  Matrix<int> r(0, 0);
  std::string err = cerr_of([&] { r = f.op == '+' ? a + b : f.op == '-' ? a - b : a * b; });
  EXPECT_EQ(err, f.message);
  EXPECT_TRUE(r == b);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatrixShapeFault,
    testing::Values(
        ShapeFault{"SumColumns", 2, 2, 2, 3, '+',
                   "Added matrices must have identical dimensions!\n"},
        ShapeFault{"SumRows", 3, 2, 2, 2, '+', "Added matrices must have identical dimensions!\n"},
        ShapeFault{"DifferenceRows", 2, 2, 3, 2, '-',
                   "Subtracted matrices must have identical dimensions!\n"},
        ShapeFault{"ProductInner", 2, 3, 2, 3, '*', "Undefined matrix multiplication!\n"},
        ShapeFault{"ProductEmptyLeft", 0, 1, 2, 2, '*', "Undefined matrix multiplication!\n"}),
    CaseName());

TYPED_TEST(MatrixTyped, ArithmeticOnSmallMatrices) {
  using E = TypeParam;
  auto a = mat<E>(2, 2, {1, 2, 3, 4});
  auto b = mat<E>(2, 2, {10, 20, 30, 40});
  std::string err = cerr_of([&] {
    EXPECT_TRUE(a + b == mat<E>(2, 2, {11, 22, 33, 44}));
    EXPECT_TRUE(a - b == mat<E>(2, 2, {-9, -18, -27, -36}));
    EXPECT_TRUE(-a == mat<E>(2, 2, {-1, -2, -3, -4}));
    // The first row is 1 * 5 + 2 * 7 = 19 and 1 * 6 + 2 * 8 = 22. All values here are small
    // integers, exact in float as well, so comparing with == is justified.
    EXPECT_TRUE(a * mat<E>(2, 2, {5, 6, 7, 8}) == mat<E>(2, 2, {19, 22, 43, 50}));
    EXPECT_TRUE(3 * a == mat<E>(2, 2, {3, 6, 9, 12}));
    EXPECT_EQ(a.tr(), E(5));
  });
  EXPECT_EQ(err, "");
  EXPECT_TRUE(a == mat<E>(2, 2, {1, 2, 3, 4}));
}

TYPED_TEST(MatrixTyped, TransposeAndNegationAreInvolutions) {
  using E = TypeParam;
  auto a = mat<E>(2, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(a.T() == mat<E>(3, 2, {1, 4, 2, 5, 3, 6}));
  EXPECT_TRUE(a.T().T() == a);
  EXPECT_TRUE(-(-a) == a);
  // Neither matrix has an element, so the dimensions alone decide: 0 x 4 must turn into 4 x 0.
  EXPECT_TRUE(Matrix<E>(0, 4).T() == Matrix<E>(4, 0));
}

TYPED_TEST(MatrixTyped, TraceOfNonSquareIsReportedAsZero) {
  using E = TypeParam;
  // Starting from 1 shows that the zero comes from tr(). The 0 x 0 matrix further down is square,
  // so its empty sum is 0 without a message.
  E t = 1;
  std::string err = cerr_of([&] { t = Matrix<E>(2, 3).tr(); });
  EXPECT_EQ(t, E(0));
  EXPECT_EQ(err, "Trace function can only be used on square matrices!\n");
  err = cerr_of([&] { t = Matrix<E>(0, 0).tr(); });
  EXPECT_EQ(t, E(0));
  EXPECT_EQ(err, "");
}

TYPED_TEST(MatrixTyped, EqualityNeedsShapeAndEveryElement) {
  using E = TypeParam;
  auto a = mat<E>(2, 2, {1, 2, 3, 4});
  auto b = a;
  EXPECT_TRUE(a == b);
  b(2, 2) = 5;
  EXPECT_FALSE(a == b);
  // Both have six zeros, so a comparison of the elements in storage order without the dimensions
  // would wrongly find them equal.
  EXPECT_FALSE(Matrix<E>(2, 3) == Matrix<E>(3, 2));
  EXPECT_FALSE(Matrix<E>(1, 2) == Matrix<E>(1, 3));
}

TEST(MatrixFloat, EqualityIsExactButSignOfZeroAndNanDoNotCount) {
  EXPECT_TRUE(mat<float>(1, 1, {-0.0f}) == mat<float>(1, 1, {0.0f}));
  // A NaN matches any number in this comparison. An expectation written with == on whole matrices
  // therefore cannot notice a NaN in a result; check such elements one by one.
  EXPECT_TRUE(mat<float>(1, 1, {NAN}) == mat<float>(1, 1, {1.0f}));
  EXPECT_FALSE(mat<float>(1, 1, {1e-6f}) == mat<float>(1, 1, {0.0f}));
}

// The result keeps the matrix's element type whatever the scalar is: 3.0 is a double, yet the
// product is still a float matrix.
TEST(MatrixScalar, AnyScalarConvertibleToTheElementType) {
  auto m = mat<float>(1, 2, {1.5f, -2});
  EXPECT_TRUE(3.0 * m == mat<float>(1, 2, {4.5f, -6}));
  EXPECT_TRUE(3 * m == mat<float>(1, 2, {4.5f, -6}));
  EXPECT_TRUE(2 * mat<int>(1, 1, {21}) == mat<int>(1, 1, {42}));
}

// Results are taken modulo 2^32, where plain signed overflow would be undefined. Twice INT_MAX is
// 2^32 - 2, which reads as -2, and its square is 2^62 - 2^32 + 1, which leaves 1.
TEST(MatrixInt, ArithmeticWrapsInsteadOfOverflowing) {
  auto big = mat<int>(1, 1, {INT_MAX});
  auto one = mat<int>(1, 1, {1});
  EXPECT_EQ((big + one)(1, 1), INT_MIN);
  EXPECT_EQ((-big - one - one)(1, 1), INT_MAX);
  EXPECT_EQ((-mat<int>(1, 1, {INT_MIN}))(1, 1), INT_MIN);
  EXPECT_EQ((2 * big)(1, 1), -2);
  EXPECT_EQ((big * big)(1, 1), 1);
  EXPECT_EQ(mat<int>(2, 2, {INT_MAX, 0, 0, 1}).tr(), INT_MIN);
}

struct Shape {
  const char* name;
  Matrix<float> (*make)();
  // The rows of the table give the answers in this order, so a new predicate has to be added here,
  // in every row and in the test body.
  bool square, diag, iden, scalar, sym, antisym;
};

// Being square is a condition for all the others, so the 2 x 3 matrix fails each one although it
// holds only zeros. The 0 x 0 matrix passes them all, as it has no element that could break a
// rule.
const Shape kShapes[] = {
    {"TwoByThree",
     [] {
       return mat<float>(2, 3, {0, 0, 0, 0, 0, 0});
     },
     false, false, false, false, false, false},
    {"Zero", [] { return Matrix<float>(3, 3); }, true, true, false, true, true, true},
    {"Identity",
     [] {
       return mat<float>(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
     },
     true, true, true, true, true, false},
    {"OneByOne", [] { return mat<float>(1, 1, {5}); }, true, true, false, true, true, false},
    {"OneByOneOne", [] { return mat<float>(1, 1, {1}); }, true, true, true, true, true, false},
    {"OneByOneZero", [] { return mat<float>(1, 1, {0}); }, true, true, false, true, true, true},
    {"Scalar",
     [] {
       return mat<float>(3, 3, {2, 0, 0, 0, 2, 0, 0, 0, 2});
     },
     true, true, false, true, true, false},
    {"DiagonalNotScalar",
     [] {
       return mat<float>(3, 3, {2, 0, 0, 0, 2, 0, 0, 0, 3});
     },
     true, true, false, false, true, false},
    {"SymmetricIgnoresDiagonal",
     [] {
       // Symmetry compares only the pair across the diagonal, 3 and 3; the 7 and the -1 have no
       // influence.
       return mat<float>(2, 2, {7, 3, 3, -1});
     },
     true, false, false, false, true, false},
    {"Antisymmetric",
     [] {
       return mat<float>(3, 3, {0, 2, -3, -2, 0, 4, 3, -4, 0});
     },
     true, false, false, false, false, true},
    {"AntisymmetricNeedsZeroDiagonal",
     [] {
       // The pair 2 and -2 would do, but a diagonal element must equal its own negative, and 1
       // does not.
       return mat<float>(2, 2, {1, 2, -2, 0});
     },
     true, false, false, false, false, false},
    {"NoTolerance",
     [] {
       return mat<float>(2, 2, {1, 0.000001f, 0, 1});
     },
     true, false, false, false, false, false},
    {"NegativeZeroIsZero",
     [] {
       // -0.0 compares equal to 0, so the sign of a zero does not spoil the identity.
       return mat<float>(2, 2, {1, -0.0f, 0, 1});
     },
     true, true, true, true, true, false},
    {"Empty", [] { return Matrix<float>(0, 0); }, true, true, true, true, true, true},
};

class MatrixShape : public testing::TestWithParam<Shape> {};

TEST_P(MatrixShape, PredicatesAgreeWithTheTable) {
  const Shape& s = GetParam();
  Matrix<float> m = s.make();
  // The predicates answer without a message even when the matrix is not square, unlike tr().
  std::string err = cerr_of([&] {
    EXPECT_EQ(m.square(), s.square);
    EXPECT_EQ(m.diag(), s.diag);
    EXPECT_EQ(m.iden(), s.iden);
    EXPECT_EQ(m.scalar(), s.scalar);
    EXPECT_EQ(m.sym(), s.sym);
    EXPECT_EQ(m.antisym(), s.antisym);
  });
  EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, MatrixShape, testing::ValuesIn(kShapes), CaseName());

TEST(MatrixShape, IntPredicatesUseIntegerComparison) {
  auto a = mat<int>(2, 2, {0, INT_MIN, INT_MIN, 0});
  EXPECT_TRUE(a.sym());
  EXPECT_TRUE(a.antisym());  // -INT_MIN wraps to INT_MIN
  EXPECT_TRUE(mat<int>(2, 2, {4, 0, 0, 4}).scalar());
}

}  // namespace
