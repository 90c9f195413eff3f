// The float and double determinant against the exact one, rounded by MPFR:
// Bareiss's elimination in GMP integers on the rows scaled to integers,
// the power of two put back, then one rounding to nearest in the type's
// precision and exponent range (subnormals included).

#include <gmp.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "oracle.h"
#include "support.h"
#include "zumatrix.h"

namespace {

using zu::Matrix;

template <class E>
bool same_bits(E a, E b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

template <class E>
Matrix<E> make(int n, const std::function<double(int, int)>& f) {
  Matrix<E> a(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) a(i, j) = static_cast<E>(f(i, j));
  return a;
}

template <class E>
class ExactDeterminant : public ::testing::Test {};
TYPED_TEST_SUITE(ExactDeterminant, support::FloatingTypes, support::TypeName);

// Every family whose determinant the exact path decides, bit for bit
// against the oracle, singular ones giving +0.
TYPED_TEST(ExactDeterminant, RoundedOnceFromTheExactValue) {
  using E = TypeParam;
  using lim = std::numeric_limits<E>;
  std::mt19937 g(3);
  std::uniform_int_distribution<int> small(-5, 5),
      shift(-lim::max_exponent / 3, lim::max_exponent / 3);
  std::vector<std::pair<std::string, Matrix<E>>> cases;
  // Rows scaled far apart: the sum of the scales decides the exponent.
  auto scaled = [&](int n, int lo, int hi) {
    auto a = make<E>(n, [&](int, int) { return small(g); });
    std::uniform_int_distribution<int> s(lo, hi);
    for (int i = 1; i <= n; ++i) {
      const double f = std::ldexp(1.0, s(g));
      for (int j = 1; j <= n; ++j) a(i, j) = static_cast<E>(a(i, j) * f);
    }
    return a;
  };
  for (int n : {2, 3, 6, 9, 16, 24}) {
    cases.emplace_back("small" + std::to_string(n), make<E>(n, [&](int, int) { return small(g); }));
    cases.emplace_back("scaled" + std::to_string(n), scaled(n, -30, 31));
    cases.emplace_back("wide" + std::to_string(n), scaled(n, shift.min(), shift.max()));
    auto singular = make<E>(n, [&](int, int) { return small(g); });
    for (int j = 1; j <= n; ++j) singular(n, j) = singular(1, j) - 2 * singular(n - 1, j);
    cases.emplace_back("singular" + std::to_string(n), singular);
  }
  // Full-precision 2 x 2 and 3 x 3, where the closed forms cancel.
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int rep = 0; rep < 20; ++rep)
    for (int n : {2, 3})
      cases.emplace_back("uniform", make<E>(n, [&](int, int) { return unit(g); }));
  // Down to the subnormals and up beyond the range.
  const double low = std::ldexp(1.0, lim::min_exponent - 4),
               high = std::ldexp(1.0, lim::max_exponent - 2);
  cases.emplace_back("subnormal", make<E>(3, [&](int i, int j) {
                       return (i == j ? 3 : 1) * (i == 1 ? low : 1.0);
                     }));
  cases.emplace_back("overflow", make<E>(3, [&](int i, int j) { return (i == j ? 3 : 1) * high; }));
  for (const auto& [name, a] : cases) {
    const E want = oracle::det(a), got = a.det();
    // An exact zero may come from the cofactor expansion as -0.
    EXPECT_TRUE(want == 0 ? got == 0 : same_bits(got, want))
        << name << " " << got << " want " << want;
    EXPECT_EQ(got == 0, a.sing() == zu::TRUE) << name;
  }
}

// The faults of the rounded paths: a regular matrix called 0, a singular one
// giving NaN, and an exact power of two off by ulps.
TEST(ExactDeterminantCases, FromTheFormerFaults) {
  Matrix<float> f = make<float>(6, [](int i, int j) { return (i * 7 + j * 3 + i * j) % 4; });
  for (int j = 1; j <= 6; ++j) {
    f(1, j) = std::ldexp(f(1, j), -30);
    f(4, j) = std::ldexp(f(4, j), 31);
  }
  EXPECT_TRUE(same_bits(f.det(), oracle::det(f)));
  const Matrix<double> zero_row{{0, 0, 0}, {1e200, 1e200, 1e200}, {1e200, 2e200, 3e200}};
  EXPECT_TRUE(same_bits(zero_row.det(), 0.0));
  const Matrix<double> zero_last{{1e200, 1e200, 1e200}, {1e200, 2e200, 3e200}, {0, 0, 0}};
  EXPECT_TRUE(same_bits(zero_last.det(), 0.0));
  Matrix<double> d{{2, 1, 0}, {1, 3, 1}, {0, 1, 1}};
  for (int j = 1; j <= 3; ++j) {
    d(1, j) = std::ldexp(d(1, j), 200);
    d(3, j) = std::ldexp(d(3, j), -200);
  }
  EXPECT_EQ(d.det(), oracle::det(d));
  EXPECT_TRUE(same_bits(Matrix<float>{{2, 1}, {3, 2}}.det(), 1.0f));
}

}  // namespace
