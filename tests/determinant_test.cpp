#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "model.h"
#include "reference.h"
#include "support.h"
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

// Up to 8 x 8 the expansion of the literal model is cheap enough for every
// random matrix, and the library must give its bits whatever the range.
TYPED_TEST(DeterminantTyped, AgreesWithTheLiteralModel) {
  model::each_random<TypeParam>([](const Matrix<TypeParam>& a) {
    if (a.nrows() == a.ncols() && a.nrows() <= 8) {
      ref::trace td;
      EXPECT_TRUE(same_bits(a.det(), ref::det(to_ref(a), td))) << text(a);
    }
  });
}

TYPED_TEST(DeterminantTyped, NineByNineAgreesWithTheExpansion) {
  using E = TypeParam;
  model::random_matrices<E> gen(99);
  const Matrix<E> a = gen.next(9, 9);
  ref::trace t;
  EXPECT_TRUE(same_bits(a.det(), ref::det(to_ref(a), t)));
}

// Both sides of the switch from the expansion to LU give exact powers of
// two for a scaled identity.
TYPED_TEST(DeterminantTyped, ScaledIdentityOnBothSidesOfTheSwitch) {
  using E = TypeParam;
  for (int n : {20, 21}) {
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

}  // namespace
