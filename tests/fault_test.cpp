#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "support.h"
#include "zumatrix.h"

#ifdef ZUMATRIX_TEST_DEMO
#include "console.h"
#include "screens.h"
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ZUMATRIX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUMATRIX_ASAN 1
#endif
#endif

using zu::Matrix;
using zu::V_HORIZ;
using zu::V_VERT;
using zu::Vector;

namespace {

using support::cap_growth;
using support::exhaust;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kRoom = 32 * kMiB;
void cap() { cap_growth(kRoom); }

// 2^23 doubles, 64 MiB: twice the room, so that a block of this size cannot
// be had once the cap is set, while operands made before it can. Cases of
// other sizes set a room of their own.
constexpr int kBig = 1 << 23;

const char* const kMatrixMsg = "Not enough memory to create matrix!";
const char* const kVectorMsg = "Not enough memory to allocate vector!";
const char* const kStepMsg = "Not enough memory!";

// Two int rows with the same lead whose combination does not fit in int
// even after the division by its common divisor, so that step() has to
// hold the rows in wide integers, eight times the room of the int block.
Matrix<int> outgrowing(int ncols) {
  Matrix<int> m(2, ncols);
  m(1, 1) = 1;
  m(1, 2) = INT_MIN;
  m(2, 1) = 1;
  m(2, 2) = INT_MAX;
  m(2, 3) = 1;
  return m;
}

struct Exhaustion {
  const char* name;
  void (*run)();                 // builds its operands, caps the heap, then allocates
  std::string err;               // all that cerr shows, the message of the failed block last
  bool by_throwing_new = false;  // the block comes from a throwing operator new
};

const Exhaustion kExhaustions[] = {
    {"MatrixConstructor",
     [] {
       cap();
       const Matrix<float> m(8192, 8192);
     },
     kMatrixMsg},
    {"MatrixCopy",
     [] {
       const Matrix<double> a(1, kBig);
       cap();
       const Matrix<double> b(a);
     },
     kMatrixMsg},
    {"MatrixAssignment",
     [] {
       const Matrix<double> a(kBig, 1);
       Matrix<double> t(1, 1);
       cap();
       t = a;
     },
     kMatrixMsg},
    {"MatrixSum",
     [] {
       const Matrix<double> a(1, kBig);
       cap();
       const Matrix<double> r = a + a;
     },
     kMatrixMsg},
    // The fallback of a shape fault is a copy of the right operand.
    {"MatrixSumFallback",
     [] {
       const Matrix<double> a(1, kBig);
       const Matrix<double> one(1, 1);
       cap();
       const Matrix<double> r = one + a;
     },
     std::string("Added matrices must have identical dimensions!\n") + kMatrixMsg},
    {"MatrixDifference",
     [] {
       const Matrix<double> a(1, kBig);
       cap();
       const Matrix<double> r = a - a;
     },
     kMatrixMsg},
    {"MatrixNegation",
     [] {
       const Matrix<double> a(1, kBig);
       cap();
       const Matrix<double> r = -a;
     },
     kMatrixMsg},
    // Operands of 32 KiB, a product of 128 MiB.
    {"MatrixProduct",
     [] {
       const Matrix<double> c(4096, 1);
       const Matrix<double> r(1, 4096);
       cap();
       const Matrix<double> p = c * r;
     },
     kMatrixMsg},
    {"MatrixMultiple",
     [] {
       const Matrix<double> a(1, kBig);
       cap();
       const Matrix<double> r = 2.0 * a;
     },
     kMatrixMsg},
    {"MatrixTranspose",
     [] {
       const Matrix<int> a(1 << 24, 1);
       cap();
       const Matrix<int> r = a.T();
     },
     kMatrixMsg},
    {"StepCopy",
     [] {
       const Matrix<double> a(1, kBig);
       cap();
       const Matrix<double> r = a.step();
     },
     kMatrixMsg},
    // Rows without columns: the copy is empty, the pairs are 128 MiB.
    {"StepPairs",
     [] {
       const Matrix<int> a(1 << 24, 0);
       cap();
       const Matrix<int> r = a.step();
     },
     kStepMsg},
    // Room for one of the reduction's two blocks, its result and its working
    // copy, but not for both.
    {"StepResult",
     [] {
       const Matrix<double> a(1, kBig);
       cap_growth(96 * kMiB);
       const Matrix<double> r = a.step();
     },
     kMatrixMsg},
    // 8 MiB of int rows, 64 MiB of wide ones, held in standard containers.
    {"StepWideRows",
     [] {
       const Matrix<int> a = outgrowing(1 << 20);
       cap_growth(24 * kMiB);
       const Matrix<int> r = a.step();
     },
     kStepMsg, true},
    {"CanonStep",
     [] {
       const Matrix<float> a(1, 1 << 24);
       cap();
       const Matrix<float> r = a.canon();
     },
     kMatrixMsg},
    // The elimination's block in double, from a float matrix of half its size.
    {"DeterminantElimination",
     [] {
       const Matrix<float> a(2048, 2048);
       cap_growth(8 * kMiB);
       const float d = a.det();
       std::cout << d;
     },
     kMatrixMsg},
    {"DeterminantIntElimination",
     [] {
       const Matrix<int> a(4096, 4096);
       cap();
       const int d = a.det();
       std::cout << d;
     },
     kMatrixMsg},
    {"DeterminantLU",
     [] {
       const Matrix<float> a(4096, 4096);
       cap();
       const float d = a.det();
       std::cout << d;
     },
     kMatrixMsg},
    // [A | I] of 32 MiB for an A of 16 MiB.
    {"InverseAugmented",
     [] {
       const Matrix<float> a(2048, 2048);
       cap_growth(16 * kMiB);
       const Matrix<float> r = a.inv();
     },
     kMatrixMsg},
    // Room for A but not for the copy that its reduction makes.
    {"InverseReduction",
     [] {
       const Matrix<float> a(2048, 2048);
       cap_growth(8 * kMiB);
       const Matrix<float> r = a.inv();
     },
     kMatrixMsg},
    // A regular matrix passes the reduction; its LU blocks find no room.
    {"InverseElimination",
     [] {
       Matrix<float> a(2048, 2048);
       for (int i = 1; i <= 2048; ++i) a(i, i) = 1;
       cap_growth(48 * kMiB);
       const Matrix<float> r = a.inv();
     },
     kMatrixMsg},
    {"VectorConstructor",
     [] {
       cap();
       const Vector<float> v(1 << 26, V_VERT);
     },
     kVectorMsg},
    {"VectorCopy",
     [] {
       const Vector<double> v(kBig, V_HORIZ);
       cap();
       const Vector<double> c(v);
     },
     kVectorMsg},
    {"VectorAssignment",
     [] {
       const Vector<double> v(kBig, V_HORIZ);
       Vector<double> t(1, V_VERT);
       cap();
       t = v;
     },
     kVectorMsg},
    {"VectorSum",
     [] {
       const Vector<double> v(kBig, V_HORIZ);
       cap();
       const Vector<double> r = v + v;
     },
     kVectorMsg},
    {"VectorSumFallback",
     [] {
       const Vector<double> v(kBig, V_HORIZ);
       const Vector<double> one(1, V_HORIZ);
       cap();
       const Vector<double> r = one + v;
     },
     std::string("Lengths of added vectors must be identical!\n") + kVectorMsg},
    {"VectorDifference",
     [] {
       const Vector<double> v(kBig, V_VERT);
       cap();
       const Vector<double> r = v - v;
     },
     kVectorMsg},
    {"VectorNegation",
     [] {
       const Vector<int> v(1 << 24, V_VERT);
       cap();
       const Vector<int> r = -v;
     },
     kVectorMsg},
    {"VectorMultiple",
     [] {
       const Vector<double> v(kBig, V_HORIZ);
       cap();
       const Vector<double> r = 2.0 * v;
     },
     kVectorMsg},
    {"VectorTranspose",
     [] {
       const Vector<double> v(kBig, V_HORIZ);
       cap();
       const Vector<double> r = v.T();
     },
     kVectorMsg},
    {"MatrixRow",
     [] {
       const Matrix<double> a(1, kBig);
       cap();
       const Vector<double> r = a.row(1);
     },
     kVectorMsg},
    {"MatrixColumn",
     [] {
       const Matrix<double> a(kBig, 1);
       cap();
       const Vector<double> r = a.col(1);
     },
     kVectorMsg},
};

void PrintTo(const Exhaustion& e, std::ostream* os) { *os << e.name; }

struct ExhaustionName {
  std::string operator()(const testing::TestParamInfo<Exhaustion>& p) const { return p.param.name; }
};

class ExhaustedMemory : public testing::TestWithParam<Exhaustion> {
 protected:
  // The child starts afresh, so no thread or heap state of the parent
  // comes into its address-space count.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(ExhaustedMemory, WritesItsMessageAndEndsWithStatusOne) {
#ifdef ZUMATRIX_ASAN
  // Blocks this large are mapped one by one under the sanitizer too, so the
  // cap works; but a refused throwing new is a fatal error there, not bad_alloc.
  if (GetParam().by_throwing_new)
    GTEST_SKIP() << "AddressSanitizer ends the process itself when a throwing operator new "
                    "cannot be served, so the library's handler is never reached";
#endif
  // The sanitizer may report the refused request on its own line first.
  const std::string expected =
      "^(==[0-9]+==WARNING: AddressSanitizer failed to allocate[^\n]*\n)?"
      "shown before" +
      GetParam().err + "\n$";
  EXPECT_EXIT(exhaust(GetParam().run), testing::ExitedWithCode(1), expected);
}

INSTANTIATE_TEST_SUITE_P(Fault, ExhaustedMemory, testing::ValuesIn(kExhaustions), ExhaustionName());

// A test that outlives this many seconds ends the whole run with SIGALRM:
// a reader that loops on bad input shows up as a failure, not a hang.
constexpr unsigned kBoundSeconds = 10;

class Bounded : public testing::Test {
 protected:
  void SetUp() override { alarm(kBoundSeconds); }
  void TearDown() override { alarm(0); }
};

template <class P>
class BoundedWithParam : public Bounded, public testing::WithParamInterface<P> {};

// Names value-parameterised cases after the `name` field of their table row.
struct CaseName {
  template <class P>
  std::string operator()(const testing::TestParamInfo<P>& p) const {
    return p.param.name;
  }
};

std::string state(const std::istream& in) {
  if (in.good()) return "good";
  std::string s = in.fail() ? "fail" : "";
  if (in.eof()) s += s.empty() ? "eof" : " eof";
  return s;
}

const std::string kMegabyte(std::size_t{1} << 20, '1');

// Two elements, both 7 before the text is read, and the stream's state
// after it. The element whose extraction failed holds what the stream's
// rule gives (0 when nothing numeric was taken, the largest or lowest
// value when the number was out of range); once the stream has failed the
// elements after it are not touched.
struct Extraction {
  const char* name;
  std::string text;
  const char* as_int;
  const char* as_float;
  const char* as_double;
};

const Extraction kExtractions[] = {
    {"BeyondInt", "99999999999 5", "2147483647\t7\nfail", "1e+11\t5\neof", "1e+11\t5\neof"},
    {"BelowInt", "-2147483649 5", "-2147483648\t7\nfail", "-2.14748e+09\t5\neof",
     "-2.14748e+09\t5\neof"},
    // int stops at the 'e', which the next extraction cannot take.
    {"BeyondFloat", "1e39 5", "1\t0\nfail", "3.40282e+38\t7\nfail", "1e+39\t5\neof"},
    {"BelowFloat", "-1e39 5", "-1\t0\nfail", "-3.40282e+38\t7\nfail", "-1e+39\t5\neof"},
    {"BeyondDouble", "1e400 5", "1\t0\nfail", "3.40282e+38\t7\nfail", "1.79769e+308\t7\nfail"},
    // Too small for float is zero, and no failure.
    {"UnderFloat", "1e-50 5", "1\t0\nfail", "0\t5\neof", "1e-50\t5\neof"},
    {"Infinity", "inf 5", "0\t7\nfail", "0\t7\nfail", "0\t7\nfail"},
    {"NegativeInfinity", "-inf 5", "0\t7\nfail", "0\t7\nfail", "0\t7\nfail"},
    {"NaN", "nan 5", "0\t7\nfail", "0\t7\nfail", "0\t7\nfail"},
    {"NulByte", std::string("\0 5", 3), "0\t7\nfail", "0\t7\nfail", "0\t7\nfail"},
    {"EndInside", "5", "5\t7\nfail eof", "5\t7\nfail eof", "5\t7\nfail eof"},
    {"EndAtOnce", "", "7\t7\nfail eof", "7\t7\nfail eof", "7\t7\nfail eof"},
    {"MegabyteOfDigits", kMegabyte + " 5", "2147483647\t7\nfail", "3.40282e+38\t7\nfail",
     "1.79769e+308\t7\nfail"},
    {"MegabyteOfZeros", std::string(std::size_t{1} << 20, '0') + "1 2", "1\t2\neof", "1\t2\neof",
     "1\t2\neof"},
    {"MegabyteOfBlanks", "1" + std::string(std::size_t{1} << 20, ' ') + "\n\t2", "1\t2\neof",
     "1\t2\neof", "1\t2\neof"},
};

void PrintTo(const Extraction& e, std::ostream* os) { *os << e.name; }

template <class E>
std::string read_matrix(const std::string& text) {
  Matrix<E> m(1, 2);
  m(1, 1) = m(1, 2) = E(7);
  std::istringstream in(text);
  in >> m;
  std::ostringstream os;
  os << m << state(in);
  return os.str();
}

template <class E>
std::string read_vector(const std::string& text) {
  Vector<E> v(2, V_HORIZ);
  v(1) = v(2) = E(7);
  std::istringstream in(text);
  in >> v;
  std::ostringstream os;
  os << v << '\n' << state(in);
  return os.str();
}

using StreamExtraction = BoundedWithParam<Extraction>;

TEST_P(StreamExtraction, MatrixKeepsWhatTheStreamGives) {
  EXPECT_EQ(read_matrix<int>(GetParam().text), GetParam().as_int);
  EXPECT_EQ(read_matrix<float>(GetParam().text), GetParam().as_float);
  EXPECT_EQ(read_matrix<double>(GetParam().text), GetParam().as_double);
}

TEST_P(StreamExtraction, VectorReadsAsTheMatrixDoes) {
  EXPECT_EQ(read_vector<int>(GetParam().text), GetParam().as_int);
  EXPECT_EQ(read_vector<float>(GetParam().text), GetParam().as_float);
  EXPECT_EQ(read_vector<double>(GetParam().text), GetParam().as_double);
}

INSTANTIATE_TEST_SUITE_P(Fault, StreamExtraction, testing::ValuesIn(kExtractions), CaseName());

// Rows of elements t beside ones, with t far below the square root of the
// smallest normal number: their combinations hold products near t * t,
// below the type's range, next to elements near t. The row must be scaled so
// that none of them turns into a zero, which would move a lead and lose a
// rank.
template <class E>
class TinyBesideLarge : public testing::Test {
 protected:
  static constexpr E tiny = std::is_same_v<E, float> ? E(1e-30) : E(1e-200);
  static Matrix<E> square(int n, std::initializer_list<E> e) {
    Matrix<E> m(n, n);
    int k = 0;
    for (E x : e) {
      m(k / n + 1, k % n + 1) = x;
      ++k;
    }
    return m;
  }
};
using FloatingTypes = testing::Types<float, double>;
TYPED_TEST_SUITE(TinyBesideLarge, FloatingTypes, support::TypeName);

TYPED_TEST(TinyBesideLarge, KeepsEveryRank) {
  using E = TypeParam;
  const E t = TestFixture::tiny;
  const Matrix<E> a = TestFixture::square(3, {t, t, 1, t, -t, 2, 0, 0, 1});
  EXPECT_EQ(a.rank(), 3);
  EXPECT_TRUE(a.reg());

  // The inverse reduces [A | I], whose right half is the larger part.
  const Matrix<E> b = TestFixture::square(2, {t, t, t, -t});
  Matrix<E> inv(0, 0);
  EXPECT_EQ(support::cerr_of([&] { inv = b.inv(); }), "");
  ASSERT_EQ(inv.nrows(), 2);
  ASSERT_EQ(inv.ncols(), 2);
  const double h = 1 / (2 * static_cast<double>(t));
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j)
      EXPECT_NEAR(inv(i, j) / h, i == 2 && j == 2 ? -1 : 1, 1e-6) << i << "," << j;
}

// A subnormal pivot loses digits when its row is scaled down; the factors
// must come from the scaled pivots, or the pivot column does not cancel and
// the reduction never ends.
TEST(DoubleReduction, SubnormalPivotStillCancels) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double e[] = {nan, 0x1.fffffffffffffp-1008, 2, -1, 4, -0x1.9ffffff19447ap+1010,
                      nan, 0x0.000ffffffffffp-1022, -5};
  Matrix<double> a(3, 3);
  for (int k = 0; k < 9; ++k) a(k / 3 + 1, k % 3 + 1) = e[k];
  EXPECT_EQ(a.rank(), 3);
  EXPECT_TRUE(a.step().stepped());
}

#ifdef ZUMATRIX_TEST_DEMO

// Keys come from the input, as on the terminal console when input is not a
// terminal; each wait leaves a marker in the dialogue.
class FakeConsole : public zumdemo::Console {
 public:
  FakeConsole(std::istream& is, std::ostream& os) : in(is), out(os) {}
  void clrscr() override {}
  int getch() override {
    const int c = in.get();
    out << (c == EOF ? "[end]" : "[key]");
    return c;
  }

 private:
  std::istream& in;
  std::ostream& out;
};

const std::string kIdentity = "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
const std::string kNul(1, '\0');
const std::string kBadElement11 =
    "Element (1,1) is not a valid number; please go on from that element:\n";
const std::string kBadVector1 =
    "Element 1 is not a valid number; please go on from that element:\n";
const std::string kBadScalar = "That is not a valid number; please enter the scalar again:\n";
const std::string kIdentityLine = "Identity matrix\n";
const std::string kVectorNorm = "|b|:\n5\n";

// A dialogue, the texts that must appear in it in this order, and how often
// the menu is shown. None of these inputs makes the library write to cerr.
struct Pushed {
  const char* name;
  std::string input;
  std::vector<std::string> shown;
  int menus;
};

const Pushed kPushed[] = {
    {"ElementBeyondFloat", "2\n1e39\n" + kIdentity + "0\n", {kBadElement11, kIdentityLine}, 2},
    {"ElementInfinity", "2\ninf 1 0\n" + kIdentity + "0\n", {kBadElement11, kIdentityLine}, 2},
    {"VectorElementNaN", "3\nnan\n3 4 0\n2\n0\n", {kBadVector1, "b:\n3\t4\t0\n", kVectorNorm}, 2},
    {"ScalarNegativeInfinity",
     "3\n3 4 0\n-inf\n2\n0\n",
     {kBadScalar, "r*b:\n6\t8\t0\n", kVectorNorm},
     2},
    {"SizeBeyondInt",
     "1\n99999999999 1\n1 1\n5\n\n\n\n\n0\n",
     {"A size is two positive whole numbers; please enter it again:\n", "M:\n5\n",
      "M's inverse matrix:\n0.2\n"},
     2},
    // Elements at the edge of float: sums and products overflow to
    // infinities, the reduction scales its rows and the inverse is right.
    {"ElementsNearFloatMax",
     "1\n2 2\n3e38 3e38\n3e38 -3e38\n\n\n\n\n0\n",
     {"3*M:\ninf\tinf\ninf\t-inf\n", "|M|:\n-inf",
      "M's inverse matrix:\n1.66667e-39\t1.66667e-39\n1.66667e-39\t-1.66667e-39\n"},
     2},
    {"ElementsNearFloatMin",
     "1\n2 2\n1e-30 1e-30\n1e-30 -1e-30\n\n\n\n\n0\n",
     {"Rank{M}:\n2\n", "M's inverse matrix:\n5e+29\t5e+29\n5e+29\t-5e+29\n"},
     2},
    // A NUL is not a number for the menu and the reader, and an ordinary key.
    {"NulBytes",
     kNul + "\n2\n1 0" + kNul + "\n0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1" + kNul + "0\n",
     {"Element (1,3) is not a valid number; please go on from that element:\n", kIdentityLine,
      "Press any key...[key]"},
     3},
    {"MegabyteChoiceOfLetters", std::string(std::size_t{1} << 20, 'x') + "\n0\n", {}, 2},
    {"MegabyteChoiceOfDigits", std::string(std::size_t{1} << 20, '9') + "\n0\n", {}, 2},
    // Nine characters go with the unknown choice, the rest of the line next.
    {"UnknownChoiceWithMegabyteLine",
     "7" + std::string(std::size_t{1} << 20, 'a') + "\n0\n",
     {},
     3},
    {"MegabyteElement", "3\n" + kMegabyte + "\n3 4 0\n2\n0\n", {kBadVector1, kVectorNorm}, 2},
    {"MegabyteOfBlanks",
     "3\n3" + std::string(std::size_t{1} << 20, ' ') + "4\n0\n2\n0\n",
     {"b:\n3\t4\t0\n", kVectorNorm},
     2},
    {"EndAfterRefusedElement",
     "1\n2 2\n1 inf",
     {"Element (1,2) is not a valid number; please go on from that element:\n"},
     2},
    {"EndAfterNul",
     "3\n3 4" + kNul,
     {"Element 3 is not a valid number; please go on from that element:\n"},
     2},
};

void PrintTo(const Pushed& p, std::ostream* os) { *os << p.name; }

using PushedDialogue = BoundedWithParam<Pushed>;

int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST_P(PushedDialogue, EndsNormallyWithWhatItShows) {
  std::istringstream in(GetParam().input);
  std::ostringstream out;
  std::ostringstream err;
  FakeConsole con(in, out);
  std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
  const int status = zumdemo::menu(in, out, con);
  std::cerr.rdbuf(old);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err.str(), "");
  const std::string shown = out.str();
  std::size_t at = 0;
  for (const std::string& s : GetParam().shown) {
    at = shown.find(s, at);
    ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << s;
  }
  EXPECT_EQ(count(shown, "Please choose an option:"), GetParam().menus);
}

INSTANTIATE_TEST_SUITE_P(Fault, PushedDialogue, testing::ValuesIn(kPushed), CaseName());

#endif  // ZUMATRIX_TEST_DEMO

}  // namespace
