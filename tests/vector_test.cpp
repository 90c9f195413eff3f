/*
 * Checks the vector class element by element: construction, copying and moving, subscripts, text
 * output and input, comparison, arithmetic, products and norms, and the rows and columns that a
 * matrix hands out as vectors. Most tests build their operands with vec(), run the operation
 * inside cerr_of(), and compare both the result and the exact text written to std::cerr, so the
 * wording, number and order of messages are part of what is tested. Typed tests repeat the same
 * small whole-number cases for each type in ElementTypes, while tables of cases drive the
 * parameterised suites. Behaviour peculiar to int (wrapping, truncated norms) or to floating types
 * (rounding, range, NaN) has tests of its own.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support.h"
#include "zumatrix.h"

namespace {

using support::CaseName;
using support::cerr_of;
using support::ElementTypes;
using support::text;
using support::TypeName;

using zu::Matrix;
using zu::V_ALIGN;
using zu::V_HORIZ;
using zu::V_VERT;
using zu::Vector;

// Builds a vector from a braced list, storing through v(k) with k counted from 1, so every test
// that uses it also relies on in-range subscripts working. The list is an initializer_list<E>, so
// a constant that E cannot hold, such as 0.5 for int, does not compile; typed tests therefore keep
// to small whole numbers.
template <class E>
Vector<E> vec(V_ALIGN align, std::initializer_list<E> elems) {
  Vector<E> v(static_cast<int>(elems.size()), align);
  int k = 1;
  for (E e : elems) v(k++) = e;
  return v;
}

template <class E>
class VectorTyped : public testing::Test {};

TYPED_TEST_SUITE(VectorTyped, ElementTypes, TypeName);

TYPED_TEST(VectorTyped, NewVectorIsZeroWithItsLengthAndOrientation) {
  Vector<TypeParam> v(3, V_VERT);
  EXPECT_EQ(v.len(), 3);
  EXPECT_EQ(v.align(), V_VERT);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(v(k), TypeParam(0));
}

TYPED_TEST(VectorTyped, NegativeLengthIsReportedAndTakenAsZero) {
  // The checks run inside the captured call, so the expected text also shows that len() and
  // align() add no message to the constructor's own. The requested orientation survives even
  // though the length is replaced.
  std::string err = cerr_of([] {
    Vector<TypeParam> v(-2, V_HORIZ);
    EXPECT_EQ(v.len(), 0);
    EXPECT_EQ(v.align(), V_HORIZ);
  });
  EXPECT_EQ(err, "Negative vector length -2 taken as 0!\n");
}

TYPED_TEST(VectorTyped, CopiesAreDeep) {
  auto a = vec<TypeParam>(V_VERT, {1, 2, 3});
  Vector<TypeParam> b(a);
  EXPECT_EQ(b, a);
  // Writes go both ways, first to the copy and then to the source, so a block shared in either
  // direction shows up.
  b(1) = 9;
  EXPECT_EQ(a(1), TypeParam(1));
  a(3) = 7;
  EXPECT_EQ(b(3), TypeParam(3));
}

TYPED_TEST(VectorTyped, AssignmentTakesTheSourceLengthAndOrientationSilently) {
  auto src = vec<TypeParam>(V_VERT, {1, 2, 3, 4, 5});
  // The target differs from the source in length and orientation, and neither difference may be
  // reported: assignment replaces the shape, unlike + and -, which require equal shapes.
  auto dst = vec<TypeParam>(V_HORIZ, {8, 9});
  std::string err = cerr_of([&] { dst = src; });
  EXPECT_EQ(err, "");
  EXPECT_EQ(dst.len(), 5);
  EXPECT_EQ(dst.align(), V_VERT);
  EXPECT_EQ(dst, src);
  dst(2) = 0;
  EXPECT_EQ(src(2), TypeParam(2));
}

TYPED_TEST(VectorTyped, SelfAssignmentLeavesTheVectorUnchanged) {
  auto a = vec<TypeParam>(V_VERT, {1, 2});
  // Through the reference, source and target are one object. Both forms of assignment must cope
  // with that: releasing the target's block before reading the source would lose the elements.
  Vector<TypeParam>& alias = a;
  a = alias;
  EXPECT_EQ(a, vec<TypeParam>(V_VERT, {1, 2}));
  a = std::move(alias);
  EXPECT_EQ(a, vec<TypeParam>(V_VERT, {1, 2}));
}

TYPED_TEST(VectorTyped, MovesStealTheBlockAndLeaveAnEmptyVector) {
  auto a = vec<TypeParam>(V_VERT, {1, 2, 3});
  // The address of the first element identifies the block. If a move copied instead, the new block
  // would be allocated while the old one still existed, and the addresses would differ.
  const TypeParam* block = &a(1);
  Vector<TypeParam> b(std::move(a));
  EXPECT_EQ(&b(1), block);
  EXPECT_EQ(a.len(), 0);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.align(), V_VERT);
  // The target already owns one element and has the other orientation, so move assignment has to
  // replace the block, the length and the orientation together.
  Vector<TypeParam> c(1, V_HORIZ);
  c = std::move(b);
  EXPECT_EQ(&c(1), block);
  EXPECT_EQ(c.align(), V_VERT);
  EXPECT_EQ(b.len(), 0);  // NOLINT(bugprone-use-after-move)
  // A moved-from vector must still be a valid target: a has length 0 here and takes a full copy of
  // c.
  a = c;
  EXPECT_EQ(a, vec<TypeParam>(V_VERT, {1, 2, 3}));
}

struct Subscript {
  const char* name;
  int k;
  const char* message;
  int changed;  // the element that a write through v(k) reaches
};

class VectorSubscript : public testing::TestWithParam<Subscript> {};

// The subscript operator returns a reference to a real element even when k is out of range, so a
// write lands in the vector: v(4) = 9 reports 4 and then changes element 3. The const overload
// must choose the same element and write the same message, which the second half checks by reading
// the 9 back.
TEST_P(VectorSubscript, OutOfRangeFallsBackToTheNearestEnd) {
  const Subscript& s = GetParam();
  auto v = vec<int>(V_HORIZ, {1, 2, 3});
  std::string err = cerr_of([&] { v(s.k) = 9; });
  EXPECT_EQ(err, s.message);
  auto expected = vec<int>(V_HORIZ, {1, 2, 3});
  expected(s.changed) = 9;
  EXPECT_EQ(v, expected);

  const Vector<int>& cv = v;
  err = cerr_of([&] { EXPECT_EQ(cv(s.k), 9); });
  EXPECT_EQ(err, s.message);
}

// For INT_MIN even k - 1 would overflow, so the range has to be tested before any offset is
// computed from k.
INSTANTIATE_TEST_SUITE_P(
    Cases, VectorSubscript,
    testing::Values(Subscript{"First", 1, "", 1}, Subscript{"Last", 3, "", 3},
                    Subscript{"Zero", 0, "Subscript out of range - 0\n", 1},
                    Subscript{"PastTheEnd", 4, "Subscript out of range - 4\n", 3},
                    Subscript{"Negative", -2, "Subscript out of range - -2\n", 1},
                    Subscript{"IntMin", INT_MIN, "Subscript out of range - -2147483648\n", 1}),
    CaseName());

TYPED_TEST(VectorTyped, EmptyVectorFallsBackToAZeroOutsideEveryBlock) {
  using E = TypeParam;
  Vector<E> empty(0, V_HORIZ);
  Vector<E> other(0, V_VERT);
  auto neighbour = vec<E>(V_HORIZ, {4});
  std::string err = cerr_of([&] {
    E& fallback = empty(1);
    fallback = 5;
    EXPECT_EQ(empty(1), E(0));
    empty(0) = 6;
    EXPECT_EQ(other(-2), E(0));
    const Vector<E>& ce = empty;
    EXPECT_EQ(ce(1), E(0));
  });
  EXPECT_EQ(err,
            "Subscript out of range - 1\nSubscript out of range - 1\nSubscript out of range - 0\n"
            "Subscript out of range - -2\nSubscript out of range - 1\n");
  EXPECT_EQ(empty.len(), 0);
  EXPECT_EQ(other.len(), 0);
  EXPECT_EQ(neighbour, vec<E>(V_HORIZ, {4}));
}

TYPED_TEST(VectorTyped, EmptyVectorIsBuiltCopiedAssignedAndQueriedSilently) {
  using E = TypeParam;
  std::string err = cerr_of([] {
    Vector<E> empty(0, V_VERT);
    Vector<E> copy(empty);
    auto target = vec<E>(V_HORIZ, {1, 2});
    target = empty;
    EXPECT_EQ(target.len(), 0);
    EXPECT_EQ(target, copy);
    // A vector without a non-zero element has its lead one past its length, which gives 1 for
    // length 0.
    EXPECT_EQ(empty.lead(), 1);
    EXPECT_EQ(empty.abs(), E(0));
    EXPECT_EQ(text(empty), "");
    EXPECT_EQ(empty + copy, empty);
    // empty is vertical, so its transpose is the horizontal left operand that a product needs; a
    // sum over no terms is zero.
    EXPECT_EQ(empty.T() * empty, E(0));
  });
  EXPECT_EQ(err, "");
}

// A case holds a function, not a vector, so its vector is built only when the test calls write(),
// where cerr_of() can catch a message from the construction as well as from the output.
struct TextCase {
  const char* name;
  std::string (*write)();
  const char* expected;
};

// Orientation decides the separator, a tab for horizontal and a newline for vertical, and nothing
// follows the last element, so a single element reads the same both ways.
const TextCase kTextCases[] = {
    {"Horizontal",
     [] {
       return text(vec<int>(V_HORIZ, {1, 2, 3}));
     },
     "1\t2\t3"},
    {"Vertical",
     [] {
       return text(vec<int>(V_VERT, {1, 2, 3}));
     },
     "1\n2\n3"},
    {"OneHorizontal", [] { return text(vec<int>(V_HORIZ, {-7})); }, "-7"},
    {"OneVertical", [] { return text(vec<int>(V_VERT, {-7})); }, "-7"},
    {"FloatDefaultFormat",
     [] {
       return text(vec<float>(V_HORIZ, {0.5f, 1e20f}));
     },
     "0.5\t1e+20"},
    {"DoubleDefaultFormat",
     [] {
       return text(vec<double>(V_VERT, {1.0 / 3, -2}));
     },
     "0.333333\n-2"},
    {"Empty", [] { return text(Vector<double>(0, V_VERT)); }, ""},
    {"StreamFormatApplies",
     [] {
       // fixed and setprecision stay set on the stream and must reach each element: 1/3 becomes
       // 0.33 and 2 becomes 2.00. A width, by contrast, would be used up by the first formatted
       // output.
       std::ostringstream os;
       os << std::fixed << std::setprecision(2) << vec<double>(V_HORIZ, {1.0 / 3, 2});
       return os.str();
     },
     "0.33\t2.00"},
};

class VectorText : public testing::TestWithParam<TextCase> {};

TEST_P(VectorText, WritesElementsWithNothingAfterTheLast) {
  std::string out;
  std::string err = cerr_of([&] { out = GetParam().write(); });
  EXPECT_EQ(out, GetParam().expected);
  EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, VectorText, testing::ValuesIn(kTextCases), CaseName());

// Input need not match the vector's orientation: the vertical vector accepts spaces and tabs as
// readily as newlines. The third input starts with white space and has a value too many, which is
// left in the stream.
TEST(VectorRead, WhiteSpaceOfAnyKindSeparatesValues) {
  for (const char* input : {"4 5 6", "4\n5\n6\n", " 4\t5\n\n6 7"}) {
    std::istringstream is(input);
    Vector<int> v(3, V_VERT);
    is >> v;
    EXPECT_EQ(v, vec<int>(V_VERT, {4, 5, 6})) << input;
  }
}

// The length is fixed before reading and decides how many values are taken, so 7 stays in the
// stream for the next reader. By the same rule a vector of length 0 takes nothing, and 9 is still
// there afterwards.
TEST(VectorRead, ReadsIntoTheExistingLengthOnly) {
  std::istringstream is("0.5 -2 7");
  Vector<float> v(2, V_HORIZ);
  is >> v;
  EXPECT_EQ(v, vec<float>(V_HORIZ, {0.5f, -2}));
  int rest = 0;
  is >> rest;
  EXPECT_EQ(rest, 7);

  std::istringstream untouched("9");
  Vector<float> none(0, V_HORIZ);
  untouched >> none;
  untouched >> rest;
  EXPECT_EQ(rest, 9);
}

TYPED_TEST(VectorTyped, TransposeFlipsTheOrientationOnly) {
  using E = TypeParam;
  auto h = vec<E>(V_HORIZ, {1, 2, 3});
  Vector<E> t = h.T();
  EXPECT_EQ(t, vec<E>(V_VERT, {1, 2, 3}));
  EXPECT_EQ(t.T(), h);
  EXPECT_EQ(h.align(), V_HORIZ);
}

TYPED_TEST(VectorTyped, EqualityNeedsOrientationLengthAndEveryElement) {
  using E = TypeParam;
  std::string err = cerr_of([] {
    auto a = vec<E>(V_HORIZ, {1, 2, 3});
    auto b = a;
    EXPECT_TRUE(a == b);
    b(3) = 4;
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a == vec<E>(V_VERT, {1, 2, 3}));
    // The shorter vector matches the longer one as far as it goes, so only a test of the lengths
    // tells them apart. Both operand orders are tried, since a loop over one side's length would
    // miss the difference in one of them.
    EXPECT_FALSE(a == vec<E>(V_HORIZ, {1, 2}));
    EXPECT_FALSE(vec<E>(V_HORIZ, {1, 2}) == a);
  });
  EXPECT_EQ(err, "");
}

// Equality has no tolerance, as 1e-6 differs from 0, but a NaN compares equal to 1 here. An
// EXPECT_EQ between vectors is therefore no proof that a result is free of NaN; a test that cares
// has to look at the element with std::isnan.
TEST(VectorFloat, EqualityAndLeadIgnoreTheSignOfZero) {
  EXPECT_TRUE(vec<float>(V_HORIZ, {-0.0f}) == vec<float>(V_HORIZ, {0.0f}));
  EXPECT_TRUE(vec<float>(V_HORIZ, {NAN}) == vec<float>(V_HORIZ, {1.0f}));
  EXPECT_FALSE(vec<float>(V_HORIZ, {1e-6f}) == vec<float>(V_HORIZ, {0.0f}));
  EXPECT_EQ(vec<float>(V_VERT, {-0.0f, 0.0f, -2}).lead(), 3);
}

TYPED_TEST(VectorTyped, LeadIsTheFirstNonzeroPosition) {
  using E = TypeParam;
  EXPECT_EQ(vec<E>(V_HORIZ, {0, 0, 5, 0}).lead(), 3);
  EXPECT_EQ(vec<E>(V_VERT, {7, 0}).lead(), 1);
  // New elements are zero, so there is no lead and the result is length + 1, here 5.
  EXPECT_EQ(Vector<E>(4, V_HORIZ).lead(), 5);
}

TYPED_TEST(VectorTyped, ArithmeticLeavesItsOperandsUnchanged) {
  using E = TypeParam;
  auto a = vec<E>(V_HORIZ, {1, 2, 3});
  auto b = vec<E>(V_HORIZ, {4, 5, 6});
  std::string err = cerr_of([&] {
    EXPECT_EQ(a + b, vec<E>(V_HORIZ, {5, 7, 9}));
    EXPECT_EQ(b - a, vec<E>(V_HORIZ, {3, 3, 3}));
    EXPECT_EQ(-vec<E>(V_VERT, {1, -2}), vec<E>(V_VERT, {-1, 2}));
    EXPECT_EQ(2 * vec<E>(V_VERT, {1, 2, 3}), vec<E>(V_VERT, {2, 4, 6}));
    // The product needs a row on the left and a column on the right, hence b.T(): 1*4 + 2*5 + 3*6
    // = 32.
    EXPECT_EQ(a * b.T(), E(32));
  });
  EXPECT_EQ(err, "");
  EXPECT_EQ(a, vec<E>(V_HORIZ, {1, 2, 3}));
  EXPECT_EQ(b, vec<E>(V_HORIZ, {4, 5, 6}));
}

// Results go straight on as operands, the way a caller chains them.
TYPED_TEST(VectorTyped, TemporariesAreAcceptedAsOperands) {
  using E = TypeParam;
  const auto b = vec<E>(V_HORIZ, {1, 2, 2});
  EXPECT_EQ(b * b.T(), E(9));
  EXPECT_EQ(b.abs(), E(3));
  EXPECT_EQ(text(b + b), "2\t4\t4");
  std::ostringstream out;
  // std::cout writes into out for one statement only. Its own buffer has to go back before out is
  // destroyed at the end of the test, or later output would use a dead buffer.
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  std::cout << b + b << (-b).T();
  std::cout.rdbuf(old);
  // Nothing is written after the last element, so the second vector's -1 follows directly on the
  // first one's 4.
  EXPECT_EQ(out.str(), "2\t4\t4-1\n-2\n-2");
  EXPECT_EQ((b - b).lead(), 4);
  EXPECT_EQ(2 * (b + b).T(), vec<E>(V_VERT, {4, 8, 8}));
}

// The scalar's type need not be the element type: int and double scalars both multiply a float
// vector, and the result keeps float elements. The factor 0.5 would give zeros if it passed
// through int on the way.
TEST(VectorScalar, TheScalarIsConvertedToTheElementType) {
  auto v = vec<float>(V_VERT, {1.5f, -2});
  EXPECT_EQ(2 * v, vec<float>(V_VERT, {3, -4}));
  EXPECT_EQ(2.0 * v, vec<float>(V_VERT, {3, -4}));
  EXPECT_EQ(0.5 * v, vec<float>(V_VERT, {0.75f, -1}));
  EXPECT_EQ(3 * vec<int>(V_HORIZ, {14}), vec<int>(V_HORIZ, {42}));
}

// Two operands that may not be added or subtracted, and the single message expected. Where length
// and orientation both differ, the length is the one reported.
struct Mismatch {
  const char* name;
  char op;
  int alen;
  V_ALIGN aalign;
  int blen;
  V_ALIGN balign;
  const char* message;
};

class VectorMismatch : public testing::TestWithParam<Mismatch> {};

TEST_P(VectorMismatch, WritesOneMessageAndYieldsTheRightOperand) {
  const Mismatch& m = GetParam();
  Vector<int> a(m.alen, m.aalign);
  Vector<int> b(m.blen, m.balign);
  // b becomes 11, 12, ... while a stays zero, so handing back the left operand by mistake cannot
  // pass for the right one.
  for (int k = 1; k <= m.blen; ++k) b(k) = 10 + k;
  const Vector<int> b0 = b;
  // r starts empty and horizontal, so the length and orientation checked below must have come from
  // the result assigned to it.
  Vector<int> r(0, V_HORIZ);
  std::string err = cerr_of([&] { r = m.op == '+' ? a + b : a - b; });
  EXPECT_EQ(err, m.message);
  EXPECT_EQ(r, b0);
  EXPECT_EQ(r.align(), m.balign);
  EXPECT_EQ(b, b0);
  EXPECT_EQ(a.len(), m.alen);
}

const char kSumLength[] = "Lengths of added vectors must be identical!\n";
const char kSumAlign[] = "Orientation of both vectors in vector sum must be identical!\n";
const char kDiffLength[] = "Lengths of subtracted vectors must be identical!\n";
const char kDiffAlign[] = "Orientation of both vectors in vector subtraction must be identical!\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, VectorMismatch,
    testing::Values(Mismatch{"SumLength", '+', 2, V_HORIZ, 3, V_HORIZ, kSumLength},
                    Mismatch{"SumOrientation", '+', 2, V_HORIZ, 2, V_VERT, kSumAlign},
                    Mismatch{"SumBothLengthFirst", '+', 2, V_HORIZ, 3, V_VERT, kSumLength},
                    Mismatch{"SumEmptyLeft", '+', 0, V_VERT, 1, V_VERT, kSumLength},
                    Mismatch{"DifferenceLength", '-', 3, V_VERT, 2, V_VERT, kDiffLength},
                    Mismatch{"DifferenceOrientation", '-', 2, V_VERT, 2, V_HORIZ, kDiffAlign},
                    Mismatch{"DifferenceBothLengthFirst", '-', 2, V_HORIZ, 3, V_VERT, kDiffLength}),
    CaseName());

// Two operands that cannot be multiplied as row times column. The tests run in a fixed order,
// length, then first operand, then second, and stop at the first failure: a column times a row of
// the same length breaks both orientation rules but reports only the first.
struct ProductFault {
  const char* name;
  int alen;
  V_ALIGN aalign;
  int blen;
  V_ALIGN balign;
  const char* message;
};

class VectorProductFault : public testing::TestWithParam<ProductFault> {};

TEST_P(VectorProductFault, FirstFailedTestWritesTheOnlyMessageAndGivesZero) {
  const ProductFault& f = GetParam();
  Vector<double> a(f.alen, f.aalign);
  Vector<double> b(f.blen, f.balign);
  // Non-zero elements keep an ordinary product from passing as the fallback: 1, 2, 3 times itself
  // would give 14, not 0. Likewise p starts at -1, so the zero has to come from the operator.
  for (int k = 1; k <= f.alen; ++k) a(k) = k;
  for (int k = 1; k <= f.blen; ++k) b(k) = k;
  double p = -1;
  std::string err = cerr_of([&] { p = a * b; });
  EXPECT_EQ(err, f.message);
  EXPECT_EQ(p, 0.0);
}

const char kProdLength[] = "Both vectors must be the same length!\n";
const char kProdFirst[] = "Orientation of first vector in vector product must be horizontal!\n";
const char kProdSecond[] = "Orientation of second vector in vector product must be vertical!\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, VectorProductFault,
    testing::Values(ProductFault{"LengthsRowColumn", 2, V_HORIZ, 3, V_VERT, kProdLength},
                    ProductFault{"LengthsColumnRow", 3, V_VERT, 2, V_HORIZ, kProdLength},
                    ProductFault{"FirstVertical", 3, V_VERT, 3, V_VERT, kProdFirst},
                    ProductFault{"ColumnTimesRow", 3, V_VERT, 3, V_HORIZ, kProdFirst},
                    ProductFault{"SecondHorizontal", 3, V_HORIZ, 3, V_HORIZ, kProdSecond}),
    CaseName());

struct NormCase {
  const char* name;
  std::vector<int> elems;
  int norm;
};

class VectorIntNorm : public testing::TestWithParam<NormCase> {};

// For int the norm is the root of the exact sum of squares, rounded down: {1, 1} gives 1, and
// {46340, 46340} gives 65534 from about 65534.66. Results above INT_MAX are cut to it.
TEST_P(VectorIntNorm, IsTheExactRootTruncatedAndCappedAtIntMax) {
  const NormCase& c = GetParam();
  Vector<int> v(static_cast<int>(c.elems.size()), V_VERT);
  for (int k = 1; k <= v.len(); ++k) v(k) = c.elems[static_cast<std::size_t>(k - 1)];
  EXPECT_EQ(v.abs(), c.norm);
}

// INT_MIN has the norm 2^31, one more than INT_MAX, and is capped. Five of them sum to 5 * 2^62,
// more than even an unsigned 64-bit integer holds, so the sum must not wrap into a small value
// before the cap applies.
INSTANTIATE_TEST_SUITE_P(
    Cases, VectorIntNorm,
    testing::Values(NormCase{"ThreeFour", {3, 4}, 5}, NormCase{"OneOne", {1, 1}, 1},
                    NormCase{"Negative", {-3, -4}, 5},
                    // 46341^2 leaves the range of int; its root does not.
                    NormCase{"SquareBeyondInt", {46341, 0}, 46341},
                    NormCase{"SumBeyondInt", {46340, 46340}, 65534},
                    NormCase{"IntMax", {INT_MAX}, INT_MAX}, NormCase{"IntMin", {INT_MIN}, INT_MAX},
                    NormCase{"RootBeyondInt", {INT_MAX, 1}, INT_MAX},
                    NormCase{
                        "SumBeyond64Bits", {INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN}, INT_MAX},
                    // The sum is (2^31 - 2)^2 - 1, whose root a double rounds up to 2^31 - 2.
                    NormCase{"RootJustBelowAnInteger", {2147483645, 65532, 645, 329}, 2147483645}),
    CaseName());

TYPED_TEST(VectorTyped, NormIgnoresOrientation) {
  using E = TypeParam;
  EXPECT_EQ(vec<E>(V_HORIZ, {3, 4}).abs(), E(5));
  EXPECT_EQ(vec<E>(V_VERT, {3, 4}).abs(), E(5));
}

TEST(VectorFloat, NormOfOneOneIsTheRootOfTwo) {
  EXPECT_EQ(vec<float>(V_HORIZ, {1, 1}).abs(), std::sqrt(2.0f));
  EXPECT_NEAR(vec<float>(V_HORIZ, {1, 1}).abs(), 1.41421f, 1e-5f);
  EXPECT_EQ(vec<double>(V_HORIZ, {1, 1}).abs(), std::sqrt(2.0));
}

// A float or double vector whose norm lies in or beyond the type's range
// while its sum of squares may not: the reference is that sum in long
// double (whose exponent holds every square of a double), its root
// rounded to the type; the library's root may differ from it by one ulp.
struct WideNormCase {
  const char* name;
  bool single;  // float, else double
  // long double holds every float and double exactly, so one list serves both element types.
  std::vector<long double> elems;
};

// Runs v.abs() for one element type against the long double reference. The assertion inside the
// loop returns from this function only, which ends the check for that case.
template <class E>
void expect_norm_near_reference(const std::vector<long double>& elems) {
  Vector<E> v(static_cast<int>(elems.size()), V_HORIZ);
  long double sum = 0;
  for (std::size_t k = 0; k < elems.size(); ++k) {
    const E e = static_cast<E>(elems[k]);
    // The library has to see the very value that enters the reference sum, so an element that
    // rounds on conversion to E is an error in the table. NaN is let through separately because it
    // never equals itself.
    ASSERT_TRUE(std::isnan(e) || static_cast<long double>(e) == elems[k]) << "element " << k;
    v(static_cast<int>(k) + 1) = e;
    sum += elems[k] * elems[k];
  }
  const E want = static_cast<E>(std::sqrt(sum));
  const E got = v.abs();
  // NaN fails every comparison below, so it is settled first.
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << got;
    return;
  }
  const E inf = std::numeric_limits<E>::infinity();
  // An infinite reference needs the plain equality or the step towards infinity, which leaves
  // infinity as it is; the step down from infinity is the largest finite value, which is accepted
  // too.
  EXPECT_TRUE(got == want || got == std::nextafter(want, inf) || got == std::nextafter(want, -inf))
      << std::hexfloat << "got " << got << ", reference " << want;
}

// Gives googletest a readable name for the parameter; without it a failure would show the struct's
// raw bytes.
void PrintTo(const WideNormCase& c, std::ostream* os) { *os << c.name; }

class VectorWideNorm : public testing::TestWithParam<WideNormCase> {};

TEST_P(VectorWideNorm, IsTheRootWithinOneUlpWhereverTheNormIsInRange) {
  if (GetParam().single)
    expect_norm_near_reference<float>(GetParam().elems);
  else
    expect_norm_near_reference<double>(GetParam().elems);
}

constexpr long double kDoubleMax = std::numeric_limits<double>::max();
constexpr long double kFloatMax = std::numeric_limits<float>::max();
constexpr long double kDoubleLeast = std::numeric_limits<double>::denorm_min();
constexpr long double kFloatLeast = std::numeric_limits<float>::denorm_min();
const long double kInf = std::numeric_limits<long double>::infinity();
const long double kNaN = std::numeric_limits<long double>::quiet_NaN();

// The cases put the squares outside the type's range while the norm is mostly still inside it. A
// thousand elements of 2^1015 have a norm near 2^1020, so scaling has to leave room for the sum as
// well as for each square. At the bottom, two least subnormals have the root 1.41 units, which
// rounds to 1 unit, and three have 1.73, which rounds to 2. Infinity and NaN must come through the
// scaling too.
const WideNormCase kWideNorms[] = {
    {"DoubleHuge", false, {0x1.7e43c8800759cp+996L, 0x1.7e43c8800759cp+996L}},
    {"DoubleTiny", false, {0x1.56e1fc2f8f359p-997L, 0x1.56e1fc2f8f359p-997L}},
    {"DoubleSquaresBeyondRange", false, {0x1p600L, 0x1p600L}},
    {"DoubleThreeFourFiveHuge", false, {0x3p1000L, 0x4p1000L}},
    {"DoubleThreeFourFiveSubnormal", false, {3 * kDoubleLeast, 4 * kDoubleLeast}},
    {"DoubleSmallestSubnormals", false, {kDoubleLeast, kDoubleLeast}},
    {"DoubleLargest", false, {kDoubleMax, 1}},
    {"DoubleBeyondLargest", false, {kDoubleMax, kDoubleMax}},
    {"DoubleHugeBesideTiny", false, {0x1p-1000L, 1, 0x1p1000L}},
    {"DoubleManyHuge", false, std::vector<long double>(1000, 0x1p1015L)},
    {"DoubleInfinityBesideHuge", false, {kInf, 0x1p1000L}},
    {"DoubleNaNBesideHuge", false, {0x1p1000L, kNaN}},
    {"DoubleNaNBesideTiny", false, {kNaN, 0x1p-1000L}},
    {"DoubleOrdinary", false, {1, -2, 3}},
    {"FloatHuge", true, {0x1p70L, 0x1p70L}},
    {"FloatTiny", true, {0x1p-100L, 0x1p-100L}},
    {"FloatThreeFourFiveSubnormal", true, {3 * kFloatLeast, 4 * kFloatLeast}},
    {"FloatSmallestSubnormals", true, {kFloatLeast, kFloatLeast, kFloatLeast}},
    {"FloatLargest", true, {kFloatMax, -1}},
    {"FloatBeyondLargest", true, {kFloatMax, kFloatMax}},
    {"FloatSquareSumBeyondRange", true, {0x1.8p63L, -0x1p64L, 0x1.4p62L}},
    {"FloatNaNBesideHuge", true, {kNaN, 0x1p100L}},
    {"FloatOrdinary", true, {0.5L, 0.25L}},
};

INSTANTIATE_TEST_SUITE_P(Cases, VectorWideNorm, testing::ValuesIn(kWideNorms), CaseName());

// The root of 2 and of 25 at the far ends of the range, by hand: the
// scaling by powers of two leaves them exact.
TEST(VectorFloat, NormsOfPowersOfTwoAreTheExactRootsScaled) {
  EXPECT_EQ(vec<double>(V_HORIZ, {0x1p600, 0x1p600}).abs(), 0x1.6a09e667f3bcdp+600);
  EXPECT_EQ(vec<double>(V_HORIZ, {0x1p-600, -0x1p-600}).abs(), 0x1.6a09e667f3bcdp-600);
  // In units of the least subnormal this is 3, 4, 5. The squares, near 2^-2145, would be zero in
  // double. Unlike the table above, these results allow no difference of one ulp.
  EXPECT_EQ(vec<double>(V_HORIZ, {0x3p-1074, 0x4p-1074}).abs(), 0x5p-1074);
  EXPECT_EQ(vec<double>(V_HORIZ, {0x3p1020, 0x4p1020}).abs(), 0x5p1020);
  EXPECT_EQ(vec<float>(V_HORIZ, {0x1p100f, 0x1p100f}).abs(), 0x1.6a09e6p+100f);
  EXPECT_EQ(vec<float>(V_HORIZ, {0x3p-149f, 0x4p-149f}).abs(), 0x5p-149f);
}

// p * q is 2^-24 + 2^-48 - 2^-71. Rounded to float first it is 2^-24, and
// 1 + 2^-24 ties to 1; carried in double, the sum lies above the tie.
TEST(VectorFloat, InnerProductTermsAreCarriedInDouble) {
  // p is 2^-24 + 2^-47 and q is 1 - 2^-24, both exact floats. The product fits a double exactly,
  // and the sum is a little over halfway between 1 and the next float, 1 + 2^-23, so it rounds up.
  const float p = std::ldexp(1.0f + std::ldexp(1.0f, -23), -24);
  const float q = 1.0f - std::ldexp(1.0f, -24);
  EXPECT_EQ(vec<float>(V_HORIZ, {1, p}) * vec<float>(V_VERT, {1, q}), std::nextafter(1.0f, 2.0f));
}

// Results for int are taken modulo 2^32, so 2 * INT_MAX = 2^32 - 2 gives -2 and 65536 * 65536 =
// 2^32 gives 0. Signed overflow is undefined in C++, so plain int arithmetic in the library could
// not promise these values.
TEST(VectorInt, ArithmeticWrapsInsteadOfOverflowing) {
  auto big = vec<int>(V_HORIZ, {INT_MAX});
  auto one = vec<int>(V_HORIZ, {1});
  EXPECT_EQ((big + one)(1), INT_MIN);
  // -INT_MAX - 1 is INT_MIN, still in range; only the second subtraction wraps, round to INT_MAX.
  EXPECT_EQ((-big - one - one)(1), INT_MAX);
  EXPECT_EQ((-vec<int>(V_HORIZ, {INT_MIN}))(1), INT_MIN);
  EXPECT_EQ((2 * big)(1), -2);
  EXPECT_EQ(vec<int>(V_HORIZ, {65536}) * vec<int>(V_VERT, {65536}), 0);
  EXPECT_EQ(vec<int>(V_HORIZ, {INT_MAX, 1}) * vec<int>(V_VERT, {1, 1}), INT_MIN);
}

// One row or column taken from the 3 by 2 matrix {1, 2; 3, 4; 5, 6}. An index outside the matrix
// falls back to the nearest one, as an element subscript does, but the message names row or col as
// well.
struct Slice {
  const char* name;
  bool row;
  int index;
  std::vector<int> elems;
  const char* message;
};

class MatrixSlice : public testing::TestWithParam<Slice> {};

TEST_P(MatrixSlice, TakesTheNearestRowOrColumnAfterOneMessage) {
  const Slice& s = GetParam();
  Matrix<int> m(3, 2);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 2; ++j) m(i, j) = 2 * (i - 1) + j;
  // Slices are taken through a const reference, so row() and col() must be callable on a const
  // matrix.
  const Matrix<int>& cm = m;
  Vector<int> v(0, V_HORIZ);
  std::string err = cerr_of([&] { v = s.row ? cm.row(s.index) : cm.col(s.index); });
  EXPECT_EQ(err, s.message);
  // The expected orientation is part of the comparison: a row comes out horizontal and a column
  // vertical.
  Vector<int> expected(static_cast<int>(s.elems.size()), s.row ? V_HORIZ : V_VERT);
  for (int k = 1; k <= expected.len(); ++k) expected(k) = s.elems[static_cast<std::size_t>(k - 1)];
  EXPECT_EQ(v, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatrixSlice,
    testing::Values(
        Slice{"Row1", true, 1, {1, 2}, ""}, Slice{"Row2", true, 2, {3, 4}, ""},
        Slice{"Row3", true, 3, {5, 6}, ""},
        Slice{"Row0", true, 0, {1, 2}, "Subscript out of range - Matrix::row(0)!\n"},
        Slice{"Row4", true, 4, {5, 6}, "Subscript out of range - Matrix::row(4)!\n"},
        Slice{"RowMinus3", true, -3, {1, 2}, "Subscript out of range - Matrix::row(-3)!\n"},
        Slice{"Col1", false, 1, {1, 3, 5}, ""}, Slice{"Col2", false, 2, {2, 4, 6}, ""},
        Slice{"Col3", false, 3, {2, 4, 6}, "Subscript out of range - Matrix::col(3)!\n"},
        Slice{"Col0", false, 0, {1, 3, 5}, "Subscript out of range - Matrix::col(0)!\n"},
        Slice{"ColMinus1", false, -1, {1, 3, 5}, "Subscript out of range - Matrix::col(-1)!\n"}),
    CaseName());

// When there is no row or column to fall back to, the result is a zero vector of the length that a
// slice would have had: 3 for a row of a 0 by 3 matrix, 2 for a column of a 2 by 0 one. The
// message is still written, since no index can be in range.
TYPED_TEST(VectorTyped, RowsAndColumnsOfAnEmptyMatrixAreZeros) {
  using E = TypeParam;
  Vector<E> v(0, V_VERT);
  std::string err = cerr_of([&] { v = Matrix<E>(0, 3).row(1); });
  EXPECT_EQ(err, "Subscript out of range - Matrix::row(1)!\n");
  EXPECT_EQ(v, Vector<E>(3, V_HORIZ));

  err = cerr_of([&] { v = Matrix<E>(2, 0).col(0); });
  EXPECT_EQ(err, "Subscript out of range - Matrix::col(0)!\n");
  EXPECT_EQ(v, Vector<E>(2, V_VERT));

  // A row of a matrix without columns exists; it just has no elements.
  err = cerr_of([&] {
    EXPECT_EQ(Matrix<E>(2, 0).row(2), Vector<E>(0, V_HORIZ));
    EXPECT_EQ(Matrix<E>(0, 3).col(3), Vector<E>(0, V_VERT));
  });
  EXPECT_EQ(err, "");
}

}  // namespace
