// The row reduction and the canonical form against the unbounded-exponent
// steps of tests/unbounded.h (MPFR), and the library's own unbounded
// exponent, xfloat, against MPFR directly.
#include "unbounded.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "model.h"
#include "reference.h"
#include "support.h"
#include "xfloat.h"
#include "zumatrix.h"

namespace {

using support::CaseName;
using support::cerr_of;
using support::FloatingTypes;
using support::TypeName;

using model::identical;
using model::mat;
using model::same_bits;
using model::text;
using model::to_ref;
using zu::Matrix;

template <class E>
class UnboundedSteps : public testing::Test {};
TYPED_TEST_SUITE(UnboundedSteps, FloatingTypes, TypeName);

// The library against the unbounded-exponent steps: as many non-zero rows
// and the same leads always, a stepped form, the same rows (up to a power
// of two per row) wherever a row's elements fit the type together, and the
// same canonical form, element for element, on every input. The verdicts
// follow rank(), which is exact and may exceed the steps' count where
// rounding cancels a row (rank_exact_test holds it to an exact one).
template <class E>
testing::AssertionResult unbounded_like(const Matrix<E>& a) {
  const ref::matrix<E> ra = to_ref(a);
  const unbounded::matrix u = unbounded::step(ra);
  const Matrix<E> s = a.step();
  const int rank = unbounded::rank(u);
  int rows = 0;
  for (int i = 1; i <= s.nrows(); ++i) rows += s.lead(i) <= s.ncols() ? 1 : 0;
  if (rows != rank)
    return testing::AssertionFailure() << "step() has " << rows << " non-zero rows, want " << rank;
  if (a.rank() < rank)
    return testing::AssertionFailure() << "rank " << a.rank() << " below the steps' " << rank;
  if (!s.stepped()) return testing::AssertionFailure() << "step() not stepped\n" << text(s);
  for (int i = 1; i <= a.nrows(); ++i) {
    if (s.lead(i) != unbounded::lead(u, i))
      return testing::AssertionFailure() << "lead of row " << i << " of\n" << text(s);
    if (!unbounded::same_row<E>(u, i, [&](int j) { return s(i, j); }))
      return testing::AssertionFailure() << "row " << i << " of\n" << text(s);
  }
  const unbounded::matrix uc = unbounded::canon(ra);
  const Matrix<E> c = a.canon();
  for (int i = 1; i <= a.nrows(); ++i)
    for (int j = 1; j <= a.ncols(); ++j)
      if (!unbounded::same_bits(unbounded::to<E>(uc(i, j), 0), c(i, j)))
        return testing::AssertionFailure() << "canon element (" << i << ", " << j << ") of\n"
                                           << text(c);
  if (a.nrows() == a.ncols()) {
    const bool regular = a.rank() == a.nrows();
    if ((a.reg() == zu::TRUE) != regular || (a.sing() == zu::TRUE) == regular)
      return testing::AssertionFailure() << "reg() or sing()";
    const std::string err = cerr_of([&] { a.inv(); });
    if (err != (regular ? "" : "Attempting to invert a singular matrix!\n"))
      return testing::AssertionFailure() << "inv() wrote " << err;
    bool finite = true;
    for (int i = 1; i <= a.nrows(); ++i)
      for (int j = 1; j <= a.ncols(); ++j) finite = finite && std::isfinite(a(i, j));
    if (rank == a.nrows() && finite && !c.iden())
      return testing::AssertionFailure() << "canon() not I\n" << text(c);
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

TYPED_TEST(UnboundedSteps, AgreesWithUnboundedExponentSteps) {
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
TYPED_TEST(UnboundedSteps, UnboundedModelIsTheLiteralOneInRange) {
  using E = TypeParam;
  model::random_matrices<E> gen(4711);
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
    // A sum just below FLT_MIN that a float store rounds up to FLT_MIN.
    {"SumRoundsUpToFltMin", true, 2, 2, {0.5, 0, 1, 0x1.fffffep-126}, 2},
    // The first combination overflows; from then on factors are scaled
    // towards 1, and the tiny pivot's would fall just below the normal
    // range, where it rounds to DBL_MIN itself and the pivot column no
    // longer cancels. Such factors must stay as they are.
    {"ScaledFactorBelowTheRange",
     false,
     4,
     4,
     {1e300, 1, 1e300, 0, 1e300, 1, -1e300, 0, 0, 0x1.fffffffffffffp-112, 1, 0, 0,
      -0x1.fffffffffffffp+1023, 0, 1},
     4},
    // Dividing by the pivot overflows: the canonical form is still I.
    {"PivotReciprocalOverflows", false, 2, 2, {1e-300, 1e300, 1, 1}, 2},
    {"PivotReciprocalOverflowsFloat", true, 2, 2, {0x1p-120, 0x1p120, 0, 1}, 2},
    // A row spanning more than float's range: stored, it keeps its lead.
    {"WideRowKeepsItsLead", true, 3, 3, {0x1p-120, 0, 0x1p120, 1, 0x1p-120, 0, 0, 0, 1}, 3},
    // A scaled product rounds up to DBL_MIN from below: the row that takes
    // it must leave the plain steps, or its last elements lose their bits.
    {"ScaledProductRoundsUpToDblMin",
     false,
     3,
     3,
     {0x1.6p-1030, -2, -0x1.fffffffffffffp-1022, -2, -5, -0x1.fffffffffffffp-1022, -2, -5, -5},
     3},
};

class UnboundedEdge : public testing::TestWithParam<EdgeCase> {};

template <class E>
void check_edge(const EdgeCase& c) {
  const Matrix<E> a = mat<E>(c.rows, c.cols, c.in);
  EXPECT_EQ(a.rank(), c.rank);
  EXPECT_TRUE(unbounded_like(a));
}

TEST_P(UnboundedEdge, RankOfTheUnboundedSteps) {
  if (GetParam().is_float)
    check_edge<float>(GetParam());
  else
    check_edge<double>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, UnboundedEdge, testing::ValuesIn(kEdgeCases), CaseName());

// Where every plain operation is exact, or rounds as it would with an
// unbounded exponent, step() gives the plain steps' bits, even where a
// product is subnormal or rounds to the least normal number.
struct BitsCase {
  const char* name;
  bool is_float;
  std::vector<double> in, out;
};
void PrintTo(const BitsCase& c, std::ostream* os) { *os << c.name; }

const BitsCase kBitsCases[] = {
    {"ExactSubnormalProduct", false, {0.75, 0.5, 1, 0x1p-1022}, {0.75, 0.5, 0, -0.5}},
    {"ExactSubnormalProductFloat", true, {0.75, 0.5, 1, 0x1p-126}, {0.75, 0.5, 0, -0.5}},
    // 0.75 * 0x1.8p-1023 is exactly 0x1.2p-1023, a subnormal, and so is the sum.
    {"ExactSubnormalSum",
     false,
     {0.75, 0x1p-1070, 1, 0x1.8p-1023},
     {0.75, 0x1p-1070, 0, 0x1.2p-1023 - 0x1p-1070}},
    // The pivot column's products round as subnormals, but they are one
    // product and cancel all the same.
    {"SubnormalPivotProducts",
     false,
     {0x1.fffffffffffffp+5, 0.75, 0x1p-1030, 1},
     {0x1.fffffffffffffp+5, 0.75, 0, 0x1.fffffffffffffp+5}},
    // A product that is DBL_MIN exactly, beside -0.5.
    {"ProductIsDblMin", false, {0x1p-511, 0.5, 1, 0x1p-511}, {0x1p-511, 0.5, 0, -0.5}},
};

class UnboundedBits : public testing::TestWithParam<BitsCase> {};

template <class E>
void check_bits(const BitsCase& c) {
  const Matrix<E> a = mat<E>(2, 2, c.in);
  EXPECT_TRUE(identical(a.step(), mat<E>(2, 2, c.out)));
  EXPECT_TRUE(unbounded_like(a));
}

TEST_P(UnboundedBits, PlainStepsKeptWhereTheyAreExact) {
  if (GetParam().is_float)
    check_bits<float>(GetParam());
  else
    check_bits<double>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, UnboundedBits, testing::ValuesIn(kBitsCases), CaseName());

// Rows built at the edges of the range: pivots whose reciprocals overflow,
// products that round to the least normal number or are exactly
// subnormal, and elements that lie further apart than the whole range.
template <class E>
Matrix<E> edges(std::mt19937_64& gen, int rows, int cols) {
  using lim = std::numeric_limits<E>;
  const int emin = lim::min_exponent - 1, emax = lim::max_exponent - 1;
  Matrix<E> m(rows, cols);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) {
      const int pick = static_cast<int>(gen() % 8);
      const double f = 1 + static_cast<double>(gen() % 64) / 64;
      const double sign = gen() % 2 ? 1 : -1;
      int e = 0;
      if (pick == 0) continue;
      if (pick == 1)
        e = emin / 2 + static_cast<int>(gen() % 5) - 2;  // products near the least normal
      if (pick == 2) e = emax / 2 + static_cast<int>(gen() % 5) - 2;  // products near the largest
      if (pick == 3) e = emin - static_cast<int>(gen() % static_cast<unsigned>(lim::digits));
      if (pick == 4) e = emax - static_cast<int>(gen() % 3);
      if (pick == 5) e = emin + static_cast<int>(gen() % 3);
      m(i, j) = static_cast<E>(sign * std::ldexp(f, e));
    }
  return m;
}

TYPED_TEST(UnboundedSteps, AgreesAtTheEdgesOfTheRange) {
  using E = TypeParam;
  std::mt19937_64 gen(77);
  for (int k = 0; k < 3000; ++k) {
    const int rows = 1 + static_cast<int>(gen() % 4);
    const int cols = k % 2 == 0 ? rows : 1 + static_cast<int>(gen() % 4);
    const Matrix<E> a = edges<E>(gen, rows, cols);
    ASSERT_TRUE(unbounded_like(a)) << "case " << k << "\n" << text(a);
  }
}

// Long rows whose last columns are their first element times one common
// tail, with first elements far out of each other's range: every
// combination leaves those columns exactly zero after dozens of ordinary
// elements, and the products of the first elements leave the type's range,
// so that the reduction rescales rows whose odd elements come late (a row
// loop may have stored the floats in front of them already).
template <class E>
Matrix<E> late_zeros(std::mt19937_64& gen, int rows, int cols, int tail) {
  const int spread = std::numeric_limits<E>::max_exponent * 3 / 4;
  std::vector<double> t(static_cast<std::size_t>(tail));
  for (double& x : t) x = static_cast<double>(static_cast<int>(gen() % 31) - 15) / 16;
  Matrix<E> m(rows, cols);
  for (int i = 1; i <= rows; ++i) {
    const double first = std::ldexp(static_cast<double>(gen() % 15 + 1) / 16,
                                    static_cast<int>(gen() % 3) * spread - spread);
    m(i, 1) = static_cast<E>(first);
    for (int j = 2; j <= cols - tail; ++j)
      m(i, j) = static_cast<E>(static_cast<double>(gen() % 2001) / 1000 - 1);
    for (int j = 0; j < tail; ++j)
      m(i, cols - tail + 1 + j) = static_cast<E>(first * t[static_cast<std::size_t>(j)]);
  }
  return m;
}

TYPED_TEST(UnboundedSteps, AgreesWhereRowsAreOddOnlyLate) {
  using E = TypeParam;
  std::mt19937_64 gen(91);
  for (int k = 0; k < 60; ++k) {
    const int rows = 2 + static_cast<int>(gen() % 6);
    const int cols = 17 + static_cast<int>(gen() % 60);
    const Matrix<E> a = late_zeros<E>(gen, rows, cols, 1 + static_cast<int>(gen() % 9));
    ASSERT_TRUE(unbounded_like(a)) << "case " << k << "\n" << text(a);
  }
}

// xfloat against MPFR at 53 bits with the widest exponent range: each
// operation rounds once, as with an unbounded exponent.
class XfloatOracle : public testing::Test {
 protected:
  std::mt19937_64 gen{99};

  // A random xfloat of `bits` significant bits, its exponent within +-span.
  zu::detail::xfloat draw(int bits, long span) {
    const double m = 1 + std::ldexp(static_cast<double>(gen() >> (64 - (bits - 1))), 1 - bits);
    const auto e =
        static_cast<std::int64_t>(gen() % static_cast<unsigned long>(2 * span + 1)) - span;
    return zu::detail::xnormal(gen() % 2 ? m : -m, e);
  }
  // Near a: a's exponent give or take up to 70, or a itself negated and
  // nudged, so that sums cancel and cross the point where the smaller
  // operand no longer counts.
  zu::detail::xfloat near(zu::detail::xfloat a, int bits) {
    zu::detail::xfloat b = draw(bits, 0);
    b.e = a.e + static_cast<std::int64_t>(gen() % 141) - 70;
    if (gen() % 4 == 0) b = {-a.m, a.e};
    if (gen() % 4 == 0) b.m = -std::nextafter(a.m, gen() % 2 ? 2.0 : 1.0);
    return b;
  }
  static unbounded::num value(zu::detail::xfloat a) {
    unbounded::num r = unbounded::from(a.m);
    mpfr_mul_2si(r.get(), r.get(), static_cast<long>(a.e), MPFR_RNDN);
    return r;
  }
  static testing::AssertionResult same(zu::detail::xfloat got, const unbounded::num& want) {
    if (mpfr_equal_p(value(got).get(), want.get()) ||
        (mpfr_zero_p(want.get()) && got.m == 0 &&
         std::signbit(got.m) == (mpfr_signbit(want.get()) != 0)))
      return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "got " << got.m << " * 2^" << got.e << ", want " << mpfr_get_d(want.get(), MPFR_RNDN);
  }
};

TEST_F(XfloatOracle, OperationsRoundOnceAtAnyExponent) {
  using namespace zu::detail;
  for (int k = 0; k < 20000; ++k) {
    const int bits = k % 2 ? 53 : 24;
    const xfloat a = draw(bits, 5000), b = k % 3 ? near(a, bits) : draw(bits, 5000);
    const unbounded::num x = value(a), y = value(b);
    ASSERT_TRUE(same(xmul(a, b), unbounded::mul(x, y))) << k;
    ASSERT_TRUE(same(xadd(a, b), unbounded::add(x, y))) << k;
    ASSERT_TRUE(same(xdiv(a, b), unbounded::div(x, y))) << k;
    ASSERT_TRUE(same(xround<float>(a), unbounded::narrow<float>(x))) << k;
  }
}

TEST_F(XfloatOracle, StoresRoundOnceIntoTheType) {
  using namespace zu::detail;
  for (int k = 0; k < 20000; ++k) {
    const xfloat a = draw(k % 2 ? 53 : 24, 0);
    // Shifts that take a to both ends of either type's range and past them.
    const std::int64_t s = (k % 4 < 2 ? -1 : 1) * (120 + static_cast<std::int64_t>(gen() % 1000));
    const unbounded::num x = value(a);
    ASSERT_TRUE(
        unbounded::same_bits(xto<double>(a, s), unbounded::to<double>(x, static_cast<long>(s))))
        << k;
    ASSERT_TRUE(
        unbounded::same_bits(xto<float>(a, s), unbounded::to<float>(x, static_cast<long>(s))))
        << k;
  }
}

}  // namespace
