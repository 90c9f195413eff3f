// The float and double inverse and solution, and the int solution, against
// the exact ones rounded once (tests/rational.h): every element bit for bit,
// an exact zero +0, on families chosen for what makes rounding hard: exact
// zeros, midpoints and values next to them, subnormal and infinite
// results, wide scales, ill-conditioning and random matrices.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bits.h"
#include "rational.h"
#include "support.h"
#include "zumatrix.h"

namespace {

using support::cerr_of;
using zu::Matrix;
using zu::Vector;

// An element of the reference that a case's construction fixes, counted from 1.
struct Pin {
  int i, j;
  double value;
};

template <class E>
struct Case {
  Case(std::string n, Matrix<E> m, std::vector<Pin> p = {})
      : name(std::move(n)), a(std::move(m)), pins(std::move(p)) {}
  std::string name;
  Matrix<E> a;
  std::vector<Pin> pins;
};

template <class E>
using Cases = std::vector<Case<E>>;

// v as an E; a table entry that E cannot hold exactly is a fault of the table.
template <class E>
E exactly(double v) {
  const E e = static_cast<E>(v);
  if (!(static_cast<double>(e) == v || std::isnan(v)))
    ADD_FAILURE() << std::hexfloat << v << " is not an element of the type";
  return e;
}

template <class E>
Matrix<E> make(int n, int m, const std::function<double(int, int)>& f) {
  Matrix<E> a(n, m);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= m; ++j) a(i, j) = exactly<E>(f(i, j));
  return a;
}

template <class E>
Matrix<E> literal(std::initializer_list<std::initializer_list<double>> rows) {
  const int n = static_cast<int>(rows.size()), m = static_cast<int>(rows.begin()->size());
  Matrix<E> a(n, m);
  int i = 0;
  for (const auto& r : rows) {
    int j = 0;
    for (double v : r) a(i + 1, ++j) = exactly<E>(v);
    ++i;
  }
  return a;
}

// mt19937's raw output, which every platform shares.
struct draw {
  std::mt19937 g;
  explicit draw(unsigned seed) : g(seed) {}
  int small(int lo, int hi) {
    return lo + static_cast<int>(g() % static_cast<unsigned>(hi - lo + 1));
  }
  // Uniform in [-1, 1) with every bit of E's significand random.
  template <class E>
  E uniform() {
    const std::uint64_t k = (static_cast<std::uint64_t>(g()) << 32 | g()) >> 11;
    const int p = std::numeric_limits<E>::digits;
    return static_cast<E>(std::ldexp(static_cast<double>(k >> (53 - p)), 1 - p) - 1);
  }
};

template <class E>
std::string show(E x) {
  std::ostringstream os;
  os << std::hexfloat << x;
  return os.str();
}

// got and want with the same dimensions and the same bits in every element.
template <class E>
testing::AssertionResult same_bits(const Matrix<E>& got, const Matrix<E>& want) {
  if (got.nrows() != want.nrows() || got.ncols() != want.ncols())
    return testing::AssertionFailure() << got.nrows() << " x " << got.ncols() << ", want "
                                       << want.nrows() << " x " << want.ncols();
  int wrong = 0;
  std::ostringstream os;
  for (int i = 1; i <= want.nrows(); ++i)
    for (int j = 1; j <= want.ncols(); ++j)
      if (bits::of(got(i, j)) != bits::of(want(i, j)) && ++wrong <= 4)
        os << " (" << i << ", " << j << ") " << show(got(i, j)) << " want " << show(want(i, j));
  if (wrong == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << wrong << " of " << want.nrows() * want.ncols() << " elements differ:" << os.str();
}

// The vertical vector v as an n x 1 matrix, for same_bits.
template <class E>
Matrix<E> column(const Vector<E>& v) {
  Matrix<E> m(v.len(), 1);
  for (int i = 1; i <= v.len(); ++i) m(i, 1) = v(i);
  return m;
}

// Column j of m as a vertical vector.
template <class E>
Vector<E> part(const Matrix<E>& m, int j) {
  Vector<E> v(m.nrows(), zu::V_VERT);
  for (int i = 1; i <= m.nrows(); ++i) v(i) = m(i, j);
  return v;
}

template <class E>
Matrix<E> columns(const Matrix<E>& m, int j0, int count) {
  Matrix<E> c(m.nrows(), count);
  for (int i = 1; i <= m.nrows(); ++i)
    for (int j = 1; j <= count; ++j) c(i, j) = m(i, j0 + j - 1);
  return c;
}

template <class E>
void check_pins(const Case<E>& c, const Matrix<E>& want) {
  for (const Pin& p : c.pins)
    EXPECT_EQ(bits::of(want(p.i, p.j)), bits::of(exactly<E>(p.value)))
        << c.name << " reference (" << p.i << ", " << p.j << ") " << show(want(p.i, p.j))
        << " want " << show(exactly<E>(p.value));
}

// inv() of each regular case: no message, the reference's bits.
template <class E>
void check_inverse(const Cases<E>& cases) {
  for (const Case<E>& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.a.nrows();
    Matrix<E> want(0, 0), got(0, 0);
    ASSERT_TRUE(rational::solve(c.a, rational::identity<E>(n), want)) << "singular";
    check_pins(c, want);
    EXPECT_EQ(cerr_of([&] { got = c.a.inv(); }), "");
    EXPECT_TRUE(same_bits(got, want));
  }
}

// Right-hand sides: random, small integers, the first and last columns of
// the identity and (for float and double) -0, whose solution is +0.
template <class E>
Matrix<E> right_sides(int n, unsigned seed) {
  draw d(seed);
  Matrix<E> b(n, 5);
  for (int i = 1; i <= n; ++i) {
    b(i, 1) = d.uniform<E>();
    b(i, 2) = static_cast<E>(d.small(-20, 20));
    b(i, 5) = -E{0};
  }
  b(1, 3) = 1;
  b(n, 4) = 1;
  return b;
}

// solve() of each regular case in both forms: the reference's bits, each
// column of the matrix form that of the vector form, and a column of the
// identity solved to the inverse's column.
template <class E>
void check_solve(const Cases<E>& cases) {
  for (const Case<E>& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.a.nrows();
    const Matrix<E> b = right_sides<E>(n, static_cast<unsigned>(n));
    Matrix<E> want(0, 0), got(0, 0);
    ASSERT_TRUE(rational::solve(c.a, b, want)) << "singular";
    EXPECT_EQ(cerr_of([&] { got = c.a.solve(b); }), "");
    EXPECT_TRUE(same_bits(got, want)) << "matrix form";
    EXPECT_TRUE(same_bits(c.a.solve(columns(b, 2, 2)), columns(want, 2, 2)))
        << "matrix form, two columns";
    for (int j = 1; j <= b.ncols(); ++j) {
      Vector<E> x(0, zu::V_VERT);
      EXPECT_EQ(cerr_of([&] { x = c.a.solve(part(b, j)); }), "") << "column " << j;
      EXPECT_EQ(x.align(), zu::V_VERT) << "column " << j;
      EXPECT_TRUE(same_bits(column(x), columns(want, j, 1))) << "vector form, column " << j;
    }
    const Matrix<E> inverse = c.a.inv();
    EXPECT_TRUE(same_bits(column(c.a.solve(part(b, 3))), columns(inverse, 1, 1)))
        << "first column of the identity against inv()";
    EXPECT_TRUE(same_bits(column(c.a.solve(part(b, 4))), columns(inverse, n, 1)))
        << "last column of the identity against inv()";
  }
}

// A lower triangular 3 x 3 matrix whose inverse's element (3, 1) is
// (l21 * l32 - l31 * d2) / (d1 * d2 * d3).
template <class E>
Matrix<E> lower3(double d1, double d2, double d3, double l21, double l31, double l32) {
  return literal<E>({{d1, 0, 0}, {l21, d2, 0}, {l31, l32, d3}});
}

// Small integers with exact zeros and structure in the inverse.
template <class E>
Cases<E> integer_cases() {
  Cases<E> cases;
  cases.push_back({"zero_at_1_2", literal<E>({{2, 4, 4}, {3, -4, 2}, {-3, 3, 3}}), {{1, 2, 0}}});
  cases.push_back({"zero_at_2_3", literal<E>({{5, 3, 5}, {1, -5, 1}, {-6, 3, 4}}), {{2, 3, 0}}});
  // A column of exact zeros but for two elements that cancel in every row
  // of the residual but one, which its sum must not lose.
  cases.push_back({"zeros_beside_cancelling_thirds",
                   literal<E>({{-4, 2, -5, -5, -5},
                               {-5, -5, -5, 3, 0},
                               {0, -5, 0, 1, 1},
                               {2, -5, -5, -5, -5},
                               {-5, -5, -5, -5, -5}}),
                   {{1, 2, 0}, {2, 2, 0}, {3, 2, 0}}});
  draw d(11);
  auto diag = [&](int i) { return (i % 2 ? 1 : -1) * (1 + i % 4); };
  cases.push_back({"lower6", make<E>(6, 6, [&](int i, int j) {
                     return i == j ? diag(i) : i > j ? d.small(-6, 6) : 0;
                   })});
  cases.push_back({"upper5", make<E>(5, 5, [&](int i, int j) {
                     return i == j ? 3 * diag(i) : i < j ? d.small(-9, 9) : 0;
                   })});
  // Upper block triangular, blocks of 3 and 4: the inverse's lower left block is zero.
  cases.push_back({"block_upper7", make<E>(7, 7, [&](int i, int j) {
                     if (i > 3 && j <= 3) return 0;
                     return i == j ? 7 + d.small(0, 3) : d.small(-3, 3);
                   })});
  cases.push_back({"block_diagonal6", make<E>(6, 6, [&](int i, int j) {
                     if ((i <= 3) != (j <= 3)) return 0;
                     return i == j ? 5 : d.small(-2, 2);
                   })});
  // The inverse is the transpose with reciprocals, 1/3 and 1/7 among them.
  cases.push_back({"signed_permutation5", make<E>(5, 5, [](int i, int j) {
                     const int k[] = {3, -1, 7, -4, 6};
                     return (2 * i) % 5 + 1 == j ? k[i - 1] : 0;
                   })});
  cases.push_back({"tridiagonal8", make<E>(8, 8, [](int i, int j) {
                     return i == j ? 4 : std::abs(i - j) == 1 ? -1 : 0;
                   })});
  cases.push_back({"bidiagonal7", make<E>(7, 7, [](int i, int j) {
                     return i == j ? 3 : j == i + 1 ? 1 : 0;
                   })});
  cases.push_back({"pentadiagonal9", make<E>(9, 9, [&](int i, int j) {
                     return i == j ? 6 + d.small(0, 2) : std::abs(i - j) <= 2 ? d.small(-2, 2) : 0;
                   })});
  return cases;
}

// Elements that are midpoints between neighbours of E, or next to one.
template <class E>
Cases<E> midpoint_cases() {
  using lim = std::numeric_limits<E>;
  const int p = lim::digits;
  const double two_p = std::ldexp(1.0, p), half_p = std::ldexp(1.0, p - 1);
  Cases<E> cases;
  Case<E> near{"near_midpoint_float",
               literal<E>({{0x1.53c9d8p+21, 0x1.2ff91cp+22}, {1, 0x1.c1c468p+22}}),
               {}};
  if (std::is_same_v<E, float>) near.pins = {{1, 1, 0x1.81befap-22}};
  cases.push_back(near);
  // det = 1 and element (3, 1) an integer of p + 1 bits, odd: a tie.
  cases.push_back({"tie_to_even_below", lower3<E>(1, 1, 1, half_p + 1, 1, 2), {{3, 1, two_p}}});
  cases.push_back(
      {"tie_to_even_above", lower3<E>(1, 1, 1, half_p + 1, -1, 2), {{3, 1, two_p + 4}}});
  cases.push_back({"tie_scaled_negative",
                   lower3<E>(-0x1p-40, 1, 0x1p-30, half_p + 1, -1, 2),
                   {{3, 1, -std::ldexp(two_p + 4, 70)}}});
  // (3, 1) just off the ties: 2^p + 1 + 1/(2^p - 1) and 2^p + 3 - 1/(2^(p-1) + 1).
  cases.push_back({"just_above_a_tie_to_even_below",
                   lower3<E>(1, two_p - 1, 1, 2, -two_p, half_p),
                   {{3, 1, two_p + 2}}});
  cases.push_back({"just_below_a_tie_to_even_above",
                   lower3<E>(1, half_p + 1, 1, 2, -(two_p + 2), half_p / 2),
                   {{3, 1, two_p + 2}}});
  // (3, 1) an integer of p + 2 bits times 2^-k, where E has p - 1 bits:
  // a tie among the subnormals, and one bit short of one, which a rounding
  // to p bits first would turn into a tie and round away.
  const int k = p + 3 - lim::min_exponent;
  const double d1 = std::ldexp(1.0, k - k / 2), d3 = std::ldexp(1.0, k / 2);
  cases.push_back({"subnormal_tie_to_even_below",
                   lower3<E>(d1, 1, d3, half_p + 1, 0, 4),
                   {{3, 1, std::ldexp(2 * two_p, -k)}}});
  cases.push_back({"subnormal_tie_to_even_above",
                   lower3<E>(d1, 1, d3, half_p + 3, 0, 4),
                   {{3, 1, std::ldexp(2 * two_p + 16, -k)}}});
  cases.push_back({"subnormal_below_a_tie",
                   lower3<E>(d1, 1, d3, half_p + 1, -7, 4),
                   {{3, 1, std::ldexp(2 * two_p + 8, -k)}}});
  return cases;
}

// Inverses down among the subnormals and beyond the range.
template <class E>
Cases<E> range_cases() {
  using lim = std::numeric_limits<E>;
  const int top = lim::max_exponent;
  const double t = static_cast<double>(lim::denorm_min()), m = static_cast<double>(lim::min());
  const double big = std::ldexp(static_cast<double>(static_cast<E>(0x1.8fc01fd5273aep0)), top - 2);
  const double inf = HUGE_VAL;
  Cases<E> cases;
  cases.push_back({"top_1x1", literal<E>({{big}})});
  cases.push_back({"largest_negative_1x1",
                   literal<E>({{-static_cast<double>(lim::max())}}),
                   {{1, 1, -std::ldexp(1.0, -top)}}});
  cases.push_back({"top_diagonal3", make<E>(3, 3, [&](int i, int j) {
                     const double d[] = {big, std::ldexp(3.0, top - 3), std::ldexp(-5.0, top - 4)};
                     return i == j ? d[i - 1] : 0;
                   })});
  draw d(5);
  cases.push_back({"top_dense4", make<E>(4, 4, [&](int, int) {
                     return std::ldexp(static_cast<double>(d.uniform<E>()), top - 2);
                   })});
  cases.push_back({"smallest_1x1", literal<E>({{t}}), {{1, 1, inf}}});
  cases.push_back({"small_negative_1x1", literal<E>({{-3 * t}}), {{1, 1, -inf}}});
  cases.push_back({"partly_infinite2",
                   literal<E>({{5 * t, 0}, {1, 1}}),
                   {{1, 1, inf}, {1, 2, 0}, {2, 1, -inf}, {2, 2, 1}}});
  const double s = std::ldexp(1.0, lim::min_exponent - 8);
  cases.push_back({"tiny_dense2",
                   literal<E>({{3 * s, s}, {s, 2 * s}}),
                   {{1, 1, inf}, {1, 2, -inf}, {2, 1, -inf}, {2, 2, inf}}});
  // 1/a just below the overflow threshold and exactly 2^max_exponent beyond it.
  cases.push_back({"finite_below_the_threshold",
                   literal<E>({{m / 4 + t}}),
                   {{1, 1, std::ldexp(2 - std::ldexp(1.0, 4 - lim::digits), top - 1)}}});
  cases.push_back({"infinite_at_two_to_the_range", literal<E>({{m / 4}}), {{1, 1, inf}}});
  cases.push_back({"finite_near_one_over_the_smallest_normal",
                   literal<E>({{m / 2 + t}}),
                   {{1, 1, std::ldexp(1.0, top - 1) - std::ldexp(1.0, top + 1 - lim::digits)}}});
  return cases;
}

// Rows scaled far apart, near-singular and ill-conditioned matrices, and
// zeros where elimination without exchanges would pivot.
template <class E>
Cases<E> conditioned_cases() {
  using lim = std::numeric_limits<E>;
  Cases<E> cases;
  draw d(17);
  auto scaled = [&](int n, std::vector<int> shifts) {
    return make<E>(n, n, [&](int i, int j) {
      return std::ldexp((i == j ? 12 : 0) + d.small(-9, 9),
                        shifts[static_cast<std::size_t>(i - 1)]);
    });
  };
  cases.push_back({"rows_scaled5_by_2^30", scaled(5, {30, -30, 0, 30, -30})});
  cases.push_back({"rows_scaled6_by_2^30", scaled(6, {-30, 30, 30, 0, -30, 0})});
  if (lim::max_exponent > 400)
    cases.push_back({"rows_scaled6_by_2^200", scaled(6, {200, -200, 30, -30, 0, 200})});
  if (std::is_same_v<E, double>)
    cases.push_back(
        {"near_singular2", literal<E>({{-0x1.0c62182b114f0p-3, 0x1.9bc226f2a7aa0p-5},
                                       {0x1.112e898bd5e98p-1, -0x1.a31eda0e0cc8ep-3}})});
  // The second row the first with one element moved by an ulp.
  const double x = static_cast<double>(d.uniform<E>()), y = static_cast<double>(d.uniform<E>());
  const double x1 = static_cast<double>(std::nextafter(static_cast<E>(x), E{2}));
  cases.push_back({"ulp_from_singular2", literal<E>({{x, y}, {x1, y}})});
  cases.push_back({"ulp_from_singular3", make<E>(3, 3, [](int i, int j) {
                     const double r[3][3] = {{3, -1, 4}, {1, 5, -9}, {4, 4, -5}};
                     const double v = r[i - 1][j - 1];
                     return i == 3 && j == 3
                                ? static_cast<double>(std::nextafter(static_cast<E>(v), E{0}))
                                : v;
                   })});
  for (int n = 3; n <= (std::is_same_v<E, float> ? 8 : 14); ++n)
    cases.push_back({"hilbert" + std::to_string(n), make<E>(n, n, [](int i, int j) {
                       return static_cast<double>(static_cast<E>(1.0 / (i + j - 1)));
                     })});
  cases.push_back({"zero_in_pivot_position3", literal<E>({{1, 1, 1}, {1, 1, 2}, {1, 2, 1}})});
  cases.push_back({"zero_in_pivot_position4",
                   literal<E>({{2, 2, 1, 3}, {1, 1, 1, 2}, {1, 1, 2, 1}, {1, 2, 1, 1}})});
  // l21 * u12 rounds to a22 in double (fl(1/3) * (3 + 2^-51) is 1).
  const double u = 3 + std::ldexp(1.0, 2 - lim::digits);
  cases.push_back({"pivot_cancelled_by_rounding2", literal<E>({{3, u}, {1, 1}})});
  cases.push_back({"pivot_cancelled_by_rounding3", literal<E>({{3, u, 1}, {1, 1, 1}, {1, 2, 3}})});
  return cases;
}

// Uniform random matrices, and ones with their rows and columns scaled by
// powers of two spread across much of the range.
template <class E>
Cases<E> random_cases() {
  Cases<E> cases;
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 16, 17, 20, 24, 31, 40}) {
    draw d(static_cast<unsigned>(100 + n));
    cases.push_back({"uniform" + std::to_string(n),
                     make<E>(n, n, [&](int, int) { return static_cast<double>(d.uniform<E>()); })});
  }
  const int spread = std::numeric_limits<E>::max_exponent / 4;
  for (int n : {4, 8, 16}) {
    draw d(static_cast<unsigned>(200 + n));
    std::vector<int> r, c;
    for (int i = 0; i < n; ++i) r.push_back(d.small(-spread, spread) / 2);
    for (int i = 0; i < n; ++i) c.push_back(d.small(-spread, spread) / 2);
    cases.push_back({"graded" + std::to_string(n), make<E>(n, n, [&](int i, int j) {
                       return std::ldexp(
                           static_cast<double>(d.uniform<E>()),
                           r[static_cast<std::size_t>(i - 1)] + c[static_cast<std::size_t>(j - 1)]);
                     })});
  }
  return cases;
}

template <class E>
class ExactInverse : public testing::Test {};
TYPED_TEST_SUITE(ExactInverse, support::FloatingTypes, support::TypeName);

TYPED_TEST(ExactInverse, IntegerMatricesWithExactZeros) {
  check_inverse(integer_cases<TypeParam>());
}
TYPED_TEST(ExactInverse, MidpointsAndTheirNeighbours) {
  check_inverse(midpoint_cases<TypeParam>());
}
TYPED_TEST(ExactInverse, SubnormalAndInfiniteElements) { check_inverse(range_cases<TypeParam>()); }
TYPED_TEST(ExactInverse, ScaledNearSingularAndIllConditioned) {
  check_inverse(conditioned_cases<TypeParam>());
}
TYPED_TEST(ExactInverse, RandomAndGraded) { check_inverse(random_cases<TypeParam>()); }

template <class E>
class ExactSolve : public testing::Test {};
TYPED_TEST_SUITE(ExactSolve, support::FloatingTypes, support::TypeName);

TYPED_TEST(ExactSolve, IntegerMatricesWithExactZeros) { check_solve(integer_cases<TypeParam>()); }
TYPED_TEST(ExactSolve, MidpointsAndTheirNeighbours) { check_solve(midpoint_cases<TypeParam>()); }
TYPED_TEST(ExactSolve, SubnormalAndInfiniteElements) { check_solve(range_cases<TypeParam>()); }
TYPED_TEST(ExactSolve, ScaledNearSingularAndIllConditioned) {
  check_solve(conditioned_cases<TypeParam>());
}
TYPED_TEST(ExactSolve, RandomAndGraded) { check_solve(random_cases<TypeParam>()); }

// A fault of solve(): A (n x m; regular unless `singular`, which makes its
// first row zero and the others ones), b (rows x cols, or a vector of `rows` elements when cols <
// 0), the one message line ("" for none) and the fallback's dimensions.
struct Fault {
  const char* name;
  int n, m;
  bool singular;
  int rows, cols;
  zu::V_ALIGN align;
  const char* message;
};

const char kNonSquare[] = "Attempting to solve with a non-square matrix!";
const char kOrientation[] = "Orientation of vector in solve must be vertical!";
const char kVectorLength[] = "Undefined matrix-vector solve!";
const char kMatrixRows[] = "Undefined matrix solve!";
const char kSingular[] = "Attempting to solve with a singular matrix!";

const Fault kFaults[] = {
    {"non_square", 2, 3, false, 2, -1, zu::V_VERT, kNonSquare},
    {"non_square_before_orientation", 3, 2, false, 1, -1, zu::V_HORIZ, kNonSquare},
    {"non_square_and_singular", 2, 3, true, 2, -1, zu::V_VERT, kNonSquare},
    {"horizontal", 3, 3, false, 3, -1, zu::V_HORIZ, kOrientation},
    {"orientation_before_length", 3, 3, false, 2, -1, zu::V_HORIZ, kOrientation},
    {"length", 3, 3, false, 4, -1, zu::V_VERT, kVectorLength},
    {"length_before_singularity", 3, 3, true, 2, -1, zu::V_VERT, kVectorLength},
    {"singular", 3, 3, true, 3, -1, zu::V_VERT, kSingular},
    {"singular1", 1, 1, true, 1, -1, zu::V_VERT, kSingular},
    {"empty", 0, 0, false, 0, -1, zu::V_VERT, ""},
    {"empty_with_an_element", 0, 0, false, 1, -1, zu::V_VERT, kVectorLength},
    {"matrix_non_square", 2, 3, false, 2, 2, zu::V_VERT, kNonSquare},
    {"matrix_non_square_before_rows", 2, 3, false, 5, 1, zu::V_VERT, kNonSquare},
    {"matrix_rows", 3, 3, false, 2, 1, zu::V_VERT, kMatrixRows},
    {"matrix_rows_before_singularity", 3, 3, true, 4, 2, zu::V_VERT, kMatrixRows},
    {"matrix_singular", 3, 3, true, 3, 2, zu::V_VERT, kSingular},
    {"matrix_empty", 0, 0, false, 0, 0, zu::V_VERT, ""},
    {"matrix_empty_with_columns", 0, 0, false, 0, 2, zu::V_VERT, ""},
    {"matrix_empty_with_a_row", 0, 0, false, 1, 1, zu::V_VERT, kMatrixRows},
    {"matrix_without_columns", 3, 3, false, 3, 0, zu::V_VERT, ""},
};

template <class E>
class SolveFaults : public testing::Test {};
TYPED_TEST_SUITE(SolveFaults, support::ElementTypes, support::TypeName);

// Each fault writes its one line, checked in the documented order, and
// gives a vertical zero vector of A.ncols() elements or an A.ncols() x
// b.ncols() zero matrix; the empty system gives an empty solution silently.
TYPED_TEST(SolveFaults, MessageAndFallback) {
  using E = TypeParam;
  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.name);
    const Matrix<E> a =
        make<E>(f.n, f.m, [&](int i, int j) { return f.singular ? i > 1 : i == j; });
    const std::string line = *f.message ? std::string(f.message) + "\n" : "";
    if (f.cols < 0) {
      Vector<E> b(f.rows, f.align), x(0, zu::V_VERT);
      for (int k = 1; k <= f.rows; ++k) b(k) = static_cast<E>(k);
      EXPECT_EQ(cerr_of([&] { x = a.solve(b); }), line);
      EXPECT_EQ(x.align(), zu::V_VERT);
      ASSERT_EQ(x.len(), f.m);
      for (int k = 1; k <= f.m; ++k) EXPECT_EQ(x(k), 0) << k;
    } else {
      const Matrix<E> b = make<E>(f.rows, f.cols, [](int i, int j) { return i + j; });
      Matrix<E> x(0, 0);
      EXPECT_EQ(cerr_of([&] { x = a.solve(b); }), line);
      ASSERT_EQ(x.nrows(), f.m);
      ASSERT_EQ(x.ncols(), f.cols);
      for (int i = 1; i <= f.m; ++i)
        for (int j = 1; j <= f.cols; ++j) EXPECT_EQ(x(i, j), 0) << i << ", " << j;
    }
  }
}

// The int solution: the exact one truncated toward zero and saturated,
// where the arithmetic of int would wrap, divide early or round down.
struct IntSystem {
  const char* name;
  std::vector<std::vector<int>> a;
  std::vector<int> b, x;
};

const IntSystem kIntSystems[] = {
    {"fifths_truncate_to_zero", {{2, 1}, {1, 3}}, {1, 2}, {0, 0}},
    {"negative_truncates_toward_zero", {{2, 1}, {1, 3}}, {-8, 4}, {-5, 3}},
    {"halves_of_either_sign", {{2, 0}, {0, -2}}, {-1, -1}, {0, 0}},
    {"one_by_one", {{3}}, {-7}, {-2}},
    {"saturates_above", {{-1}}, {INT_MIN}, {INT_MAX}},
    {"saturates_below", {{1, 1}, {0, 1}}, {INT_MIN, INT_MAX}, {INT_MIN, INT_MAX}},
    {"saturates_above_from_a_sum", {{1, -1}, {0, 1}}, {INT_MAX, INT_MAX}, {INT_MAX, INT_MAX}},
    {"wide_intermediates", {{INT_MAX, 1}, {1, 1}}, {INT_MAX, INT_MAX}, {0, INT_MAX}},
    {"exact_integers", {{2, 1, 0}, {1, 2, 1}, {0, 1, 2}}, {4, 8, 8}, {1, 2, 3}},
};

TEST(IntSolve, TruncatedTowardZeroAndSaturated) {
  for (const IntSystem& s : kIntSystems) {
    SCOPED_TRACE(s.name);
    const int n = static_cast<int>(s.a.size());
    const Matrix<int> a = make<int>(n, n, [&](int i, int j) {
      return s.a[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
    });
    const Matrix<int> b =
        make<int>(n, 1, [&](int i, int) { return s.b[static_cast<std::size_t>(i - 1)]; });
    const Matrix<int> x =
        make<int>(n, 1, [&](int i, int) { return s.x[static_cast<std::size_t>(i - 1)]; });
    Matrix<int> want(0, 0);
    ASSERT_TRUE(rational::solve(a, b, want));
    EXPECT_TRUE(same_bits(want, x)) << "the table against the reference";
    Vector<int> got(0, zu::V_VERT);
    EXPECT_EQ(cerr_of([&] { got = a.solve(part(b, 1)); }), "");
    EXPECT_TRUE(same_bits(column(got), x));
    EXPECT_TRUE(same_bits(a.solve(b), x));
  }
}

// Random systems of small and of full-range ints against the reference,
// singular ones included.
TEST(IntSolve, RandomSystems) {
  draw d(23);
  for (int rep = 0; rep < 60; ++rep) {
    const int n = 1 + rep % 7;
    const bool wide = rep % 3 == 2;
    const Matrix<int> a = make<int>(n, n, [&](int, int) {
      return wide ? static_cast<double>(d.g()) - 0x1p31 : d.small(-4, 4);
    });
    const Matrix<int> b = make<int>(n, 3, [&](int, int) {
      return wide ? static_cast<double>(d.g()) - 0x1p31 : d.small(-100, 100);
    });
    SCOPED_TRACE(support::text(a));
    Matrix<int> want(0, 0), got(0, 0);
    if (!rational::solve(a, b, want)) {
      EXPECT_EQ(cerr_of([&] { got = a.solve(b); }), std::string(kSingular) + "\n");
      EXPECT_TRUE(same_bits(got, Matrix<int>(n, 3)));
      continue;
    }
    EXPECT_EQ(cerr_of([&] { got = a.solve(b); }), "");
    EXPECT_TRUE(same_bits(got, want));
    EXPECT_TRUE(same_bits(column(a.solve(part(b, 2))), columns(want, 2, 1)));
  }
}

}  // namespace
