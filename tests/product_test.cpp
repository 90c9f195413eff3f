#include "product.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "fma.h"
#include "support.h"
#include "zumatrix.h"

namespace {

using zu::Matrix;

// The product as plainly as it can be written: every element starts at 0
// and takes one fused multiply-add per term, in increasing k (for int a
// multiply and an add that wrap). The C library's fma() is not fused on
// every platform (MinGW's is not), the library's own one is.
float term(float a, float b, float c) { return zu::detail::fma(a, b, c); }
double term(double a, double b, double c) { return zu::detail::fma(a, b, c); }
int term(int a, int b, int c) {
  return static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(b) +
                          static_cast<unsigned>(c));
}

template <class E>
Matrix<E> plain_product(const Matrix<E>& a, const Matrix<E>& b) {
  Matrix<E> c(a.nrows(), b.ncols());
  for (int i = 1; i <= a.nrows(); ++i)
    for (int j = 1; j <= b.ncols(); ++j) {
      E acc = E(0);
      for (int k = 1; k <= a.ncols(); ++k) acc = term(a(i, k), b(k, j), acc);
      c(i, j) = acc;
    }
  return c;
}

// Elements whose sums depend on the order of the terms: signs, exponents
// far apart, values small enough to underflow to -0, and, where asked, a
// sprinkling of -0, NaN and infinities.
template <class E>
E element(std::mt19937& gen, bool specials) {
  if constexpr (std::is_same_v<E, int>) {
    (void)specials;
    return static_cast<int>(gen());
  } else {
    std::uniform_real_distribution<E> mant(-1, 1);
    std::uniform_int_distribution<int> expo(-30, 30);
    const auto pick = static_cast<unsigned>(gen() % 200);
    if (specials && pick < 4) {
      const E inf = std::numeric_limits<E>::infinity();
      const E kinds[] = {-E(0), std::numeric_limits<E>::quiet_NaN(), inf, -inf};
      return kinds[pick];
    }
    if (pick < 8) return std::ldexp(mant(gen), -75);
    return std::ldexp(mant(gen), expo(gen));
  }
}

template <class E>
Matrix<E> random_matrix(int rows, int cols, std::mt19937& gen, bool specials) {
  Matrix<E> m(rows, cols);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) m(i, j) = element<E>(gen, specials);
  return m;
}

// Same bits, element for element; NaN matches any NaN, since neither its
// sign nor its payload is promised by the arithmetic.
template <class E>
bool same(E x, E y) {
  if constexpr (std::is_same_v<E, int>) {
    return x == y;
  } else {
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return std::memcmp(&x, &y, sizeof(E)) == 0;
  }
}

struct Shape {
  int n, p, m;
  bool specials;
};

// Shapes that reach every edge of a blocked kernel: single rows and columns,
// widths and heights just past a tile, depths and widths past a block.
constexpr Shape kShapes[] = {
    {1, 1, 1, false},    {2, 0, 3, false},   {5, 7, 3, false},    {6, 16, 16, false},
    {7, 3, 17, false},   {13, 9, 33, false}, {4, 300, 5, false},  {9, 260, 300, false},
    {64, 64, 64, false}, {31, 47, 29, true}, {12, 270, 40, true}, {3, 1, 520, true},
};

// product(a, b) against the plain loop on every shape, bit for bit.
template <class E, class Product>
void expect_plain_loop(Product product) {
  std::mt19937 gen(12345);
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(std::to_string(s.n) + "x" + std::to_string(s.p) + " * " + std::to_string(s.p) +
                 "x" + std::to_string(s.m));
    const auto a = random_matrix<E>(s.n, s.p, gen, s.specials);
    const auto b = random_matrix<E>(s.p, s.m, gen, s.specials);
    const auto want = plain_product(a, b);
    const Matrix<E> got = product(a, b);
    ASSERT_EQ(got.nrows(), s.n);
    ASSERT_EQ(got.ncols(), s.m);
    int wrong = 0;
    for (int i = 1; i <= s.n; ++i)
      for (int j = 1; j <= s.m; ++j)
        if (!same(got(i, j), want(i, j)) && ++wrong <= 3)
          ADD_FAILURE() << "(" << i << "," << j << "): " << got(i, j) << " != " << want(i, j);
    EXPECT_EQ(wrong, 0);
  }
}

template <class E>
std::vector<E> elements(const Matrix<E>& m) {
  std::vector<E> v;
  for (int i = 1; i <= m.nrows(); ++i)
    for (int j = 1; j <= m.ncols(); ++j) v.push_back(m(i, j));
  return v;
}

// A kernel of the library run on the elements of a and b, as a matrix.
template <class E>
using Kernel = void (*)(const E*, const E*, E*, std::size_t, std::size_t, std::size_t);

template <class E>
auto through(Kernel<E> kernel) {
  return [kernel](const Matrix<E>& a, const Matrix<E>& b) {
    const std::vector<E> x = elements(a), y = elements(b);
    std::vector<E> z(static_cast<std::size_t>(a.nrows()) * static_cast<std::size_t>(b.ncols()));
    kernel(x.data(), y.data(), z.data(), static_cast<std::size_t>(a.nrows()),
           static_cast<std::size_t>(a.ncols()), static_cast<std::size_t>(b.ncols()));
    Matrix<E> c(a.nrows(), b.ncols());
    for (int i = 1; i <= c.nrows(); ++i)
      for (int j = 1; j <= c.ncols(); ++j)
        c(i, j) = z[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(c.ncols()) +
                    static_cast<std::size_t>(j - 1)];
    return c;
  };
}

template <class E>
class ProductMatchesPlainLoop : public testing::Test {};
TYPED_TEST_SUITE(ProductMatchesPlainLoop, support::ElementTypes, support::TypeName);

TYPED_TEST(ProductMatchesPlainLoop, OnRandomInputs) {
  expect_plain_loop<TypeParam>([](const auto& a, const auto& b) { return a * b; });
}

TYPED_TEST(ProductMatchesPlainLoop, PortableKernel) {
  expect_plain_loop<TypeParam>(through<TypeParam>(zu::detail::product_portable<TypeParam>));
}

TYPED_TEST(ProductMatchesPlainLoop, Avx2Kernel) {
#ifdef ZU_PRODUCT_AVX2
  if (!zu::detail::has_avx2_fma()) GTEST_SKIP() << "this processor has no AVX2 and FMA";
  expect_plain_loop<TypeParam>(through<TypeParam>(zu::detail::product_avx2<TypeParam>));
#else
  GTEST_SKIP() << "the AVX2 kernel is built only for x86-64 with g++ or clang++";
#endif
}

}  // namespace
