#include "product.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "fma.h"
#include "model.h"
#include "pack.h"
#include "reference.h"
#include "support.h"
#include "zumatrix.h"

namespace {

using model::mat;
using support::cerr_of;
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

// NaN results are stored as the canonical quiet NaN.
template <class E>
E canonical(E x) {
  if constexpr (std::is_floating_point_v<E>) {
    if (std::isnan(x)) return std::numeric_limits<E>::quiet_NaN();
  }
  return x;
}

template <class E>
Matrix<E> plain_product(const Matrix<E>& a, const Matrix<E>& b) {
  Matrix<E> c(a.nrows(), b.ncols());
  for (int i = 1; i <= a.nrows(); ++i)
    for (int j = 1; j <= b.ncols(); ++j) {
      E acc = E(0);
      for (int k = 1; k <= a.ncols(); ++k) acc = term(a(i, k), b(k, j), acc);
      c(i, j) = canonical(acc);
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

// Same bits, element for element, NaN included.
template <class E>
bool same(E x, E y) {
  return std::memcmp(&x, &y, sizeof(E)) == 0;
}

struct Shape {
  int n, p, m;
  bool specials;
};

// Small shapes of every kind: single rows and columns, empty sums, tiles
// cut by both edges, a little of everything with -0, NaN and infinities.
constexpr Shape kShapes[] = {
    {1, 1, 1, false},    {2, 0, 3, false},   {5, 7, 3, false},    {6, 16, 16, false},
    {7, 3, 17, false},   {13, 9, 33, false}, {4, 300, 5, false},  {9, 260, 300, false},
    {64, 64, 64, false}, {31, 47, 29, true}, {12, 270, 40, true}, {3, 1, 520, true},
};

// Shapes just below, at and just above every block size of a kernel for E,
// each in its own dimension, and tall and narrow ones; the depths include
// three passes over C, and one with NaN and infinities in them.
template <class E>
std::vector<Shape> blocking_shapes(const zu::detail::blocking& b) {
  const int rows = static_cast<int>(b.rows), cols = static_cast<int>(b.cols);
  const int depth = static_cast<int>(b.depth), height = static_cast<int>(b.height);
  const int width = static_cast<int>(b.width);
  std::vector<Shape> shapes(std::begin(kShapes), std::end(kShapes));
  if (rows == 1) return shapes;
  for (int d = -1; d <= 1; ++d) {
    shapes.push_back({rows + d, 5, cols + d, false});
    shapes.push_back({height + d, 3, cols + 1, false});
    shapes.push_back({rows + 1, depth + d, cols + 1, false});
    shapes.push_back({rows + 1, 3, width + d, false});
  }
  shapes.push_back({7, 2 * depth + 1, 9, false});
  shapes.push_back({rows + 1, depth + 1, cols + 1, true});
  shapes.push_back({height + 1, depth + 1, 2 * cols + 1, false});
  shapes.push_back({2 * height + 1, 1, 1, false});
  shapes.push_back({1, 1, width + 1, false});
  shapes.push_back({1, depth + 1, 1, false});
  return shapes;
}

// product(a, b) against the plain loop on every shape, bit for bit.
template <class E, class Product>
void expect_plain_loop(Product product, const std::vector<Shape>& shapes) {
  std::mt19937 gen(12345);
  for (const Shape& s : shapes) {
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

template <class E>
Matrix<E> as_matrix(const std::vector<E>& z, int rows, int cols) {
  Matrix<E> c(rows, cols);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j)
      c(i, j) = z[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(cols) +
                  static_cast<std::size_t>(j - 1)];
  return c;
}

using zu::detail::isa;

// Kernel i of the library on `threads` threads, run on the elements of a
// and b, as a matrix; C starts as `start`, which a product overwrites.
template <class E>
auto through(isa i, unsigned threads = 1, E start = E(3)) {
  return [i, threads, start](const Matrix<E>& a, const Matrix<E>& b) {
    const std::vector<E> x = elements(a), y = elements(b);
    const auto n = static_cast<std::size_t>(a.nrows()), p = static_cast<std::size_t>(a.ncols());
    const auto m = static_cast<std::size_t>(b.ncols());
    std::vector<E> z(n * m, start);
    zu::detail::product_kernel<E>(i)({x.data(), p, y.data(), m, z.data(), m, n, p, m, false},
                                     threads);
    return as_matrix(z, a.nrows(), b.ncols());
  };
}

// Why kernel i cannot be tested here, or empty.
std::string lacks(isa i) {
  if (zu::detail::isa_supported(i)) return "";
  return i == isa::avx512 ? "this processor has no AVX-512 F, DQ, BW and VL (or its OS does not "
                            "save the zmm state)"
                          : "this processor has no AVX2 and FMA";
}

constexpr isa kIsas[] = {isa::portable, isa::avx2, isa::avx512};

template <class E>
class ProductMatchesPlainLoop : public testing::Test {};
TYPED_TEST_SUITE(ProductMatchesPlainLoop, support::ElementTypes, support::TypeName);

TYPED_TEST(ProductMatchesPlainLoop, OnRandomInputs) {
  expect_plain_loop<TypeParam>([](const auto& a, const auto& b) { return a * b; },
                               blocking_shapes<TypeParam>(zu::detail::product_blocking<TypeParam>(
                                   zu::detail::active_isa())));
}

TYPED_TEST(ProductMatchesPlainLoop, ChosenKernelOverwritesC) {
  using E = TypeParam;
  expect_plain_loop<E>(
      [](const Matrix<E>& a, const Matrix<E>& b) {
        const std::vector<E> x = elements(a), y = elements(b);
        std::vector<E> z(elements(a * b).size(), E(3));
        zu::detail::product(x.data(), y.data(), z.data(), static_cast<std::size_t>(a.nrows()),
                            static_cast<std::size_t>(a.ncols()),
                            static_cast<std::size_t>(b.ncols()));
        return as_matrix(z, a.nrows(), b.ncols());
      },
      std::vector<Shape>(std::begin(kShapes), std::end(kShapes)));
}

// Kernel i directly, on the shapes that reach every edge of its own
// blocking and of the others'.
template <class E>
void expect_kernel(isa i) {
  if (!lacks(i).empty()) GTEST_SKIP() << lacks(i);
  std::vector<Shape> shapes;
  for (isa j : kIsas) {
    const auto more = blocking_shapes<E>(zu::detail::product_blocking<E>(j));
    shapes.insert(shapes.end(), more.begin(), more.end());
  }
  expect_plain_loop<E>(through<E>(i), shapes);
}

TYPED_TEST(ProductMatchesPlainLoop, PortableKernel) { expect_kernel<TypeParam>(isa::portable); }
TYPED_TEST(ProductMatchesPlainLoop, Avx2Kernel) { expect_kernel<TypeParam>(isa::avx2); }
TYPED_TEST(ProductMatchesPlainLoop, Avx512Kernel) { expect_kernel<TypeParam>(isa::avx512); }

// Threads that multiply at the same time pack in spaces of their own: each
// gets the plain loop's bits every time, on shapes too large to pack on the
// stack, one per thread so that a shared space would mix them.
TYPED_TEST(ProductMatchesPlainLoop, InThreadsAtOnce) {
  using E = TypeParam;
  constexpr std::size_t kThreads = 4;
  constexpr int kRounds = 8;
  std::mt19937 gen(2024);
  std::vector<Matrix<E>> as, bs, wants;
  for (std::size_t t = 0; t < kThreads; ++t) {
    const int k = static_cast<int>(t);
    as.push_back(random_matrix<E>(40 + 7 * k, 150 + 31 * k, gen, false));
    bs.push_back(random_matrix<E>(150 + 31 * k, 90 + 13 * k, gen, false));
    wants.push_back(plain_product(as.back(), bs.back()));
  }
  std::vector<int> right(kThreads, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const Matrix<E> got = as[t] * bs[t];
        const std::vector<E> x = elements(got), y = elements(wants[t]);
        right[t] += std::memcmp(x.data(), y.data(), x.size() * sizeof(E)) == 0 ? 1 : 0;
      }
    });
  for (std::thread& th : threads) th.join();
  for (std::size_t t = 0; t < kThreads; ++t) EXPECT_EQ(right[t], kRounds) << "thread " << t;
}

// The blocked kernels split a product over threads by blocks of C; each
// element still takes all its terms on one thread, in increasing k, so the
// bits are those of one thread whatever the count. The shapes are large
// enough for seven parts, and cut the parts off the tiles' edges.
TYPED_TEST(ProductMatchesPlainLoop, SameBitsOnAnyNumberOfThreads) {
  using E = TypeParam;
  std::mt19937 gen(31);
  const Shape shapes[] = {{300, 220, 250, false}, {61, 1500, 190, true}, {700, 100, 130, false}};
  for (const Shape& s : shapes) {
    const auto a = random_matrix<E>(s.n, s.p, gen, s.specials);
    const auto b = random_matrix<E>(s.p, s.m, gen, s.specials);
    const auto want = elements(plain_product(a, b));
    for (isa i : {isa::avx2, isa::avx512}) {
      if (!lacks(i).empty()) continue;
      for (unsigned threads : {1u, 2u, 3u, 4u, 7u}) {
        const auto got = elements(through<E>(i, threads)(a, b));
        EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(E)), 0)
            << zu::detail::isa_name(i) << " on " << threads << ", " << s.n << "x" << s.p << "x"
            << s.m;
      }
    }
  }
}

// C - A B on views into larger arrays: each element of C from its own
// value takes fma(-a_ik, b_kj, c) in increasing k, and nothing outside the
// view changes.
template <class E>
std::vector<E> plain_sub(const std::vector<E>& a, std::size_t lda, const std::vector<E>& b,
                         std::size_t ldb, std::vector<E> c, std::size_t ldc, std::size_t n,
                         std::size_t p, std::size_t m) {
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < m; ++j) {
      E acc = c[i * ldc + j];
      for (std::size_t k = 0; k < p; ++k) {
        if constexpr (std::is_same_v<E, int>)
          acc = static_cast<int>(static_cast<unsigned>(acc) -
                                 static_cast<unsigned>(a[i * lda + k]) *
                                     static_cast<unsigned>(b[k * ldb + j]));
        else
          acc = term(-a[i * lda + k], b[k * ldb + j], acc);
      }
      c[i * ldc + j] = p > 0 ? canonical(acc) : acc;
    }
  return c;
}

template <class E>
std::vector<E> random_block(std::size_t count, std::mt19937& gen, bool specials) {
  std::vector<E> v(count);
  for (E& x : v) x = element<E>(gen, specials);
  return v;
}

template <class E>
class ProductSub : public testing::Test {};
TYPED_TEST_SUITE(ProductSub, support::ElementTypes, support::TypeName);

TYPED_TEST(ProductSub, EveryKernelAndThreadCountMatchesThePlainLoop) {
  using E = TypeParam;
  struct Case {
    std::size_t n, p, m;
    bool specials;
  };
  const Case cases[] = {{1, 1, 1, false},      {13, 0, 7, false},     {12, 257, 33, false},
                        {25, 300, 65, true},   {49, 513, 31, false},  {250, 130, 260, false},
                        {97, 1025, 70, false}, {300, 220, 250, false}};
  std::mt19937 gen(99);
  for (const Case& t : cases) {
    SCOPED_TRACE(std::to_string(t.n) + "x" + std::to_string(t.p) + "x" + std::to_string(t.m));
    const std::size_t lda = t.p + 3, ldb = t.m + 5, ldc = t.m + 2;
    const auto a = random_block<E>(t.n * lda, gen, t.specials);
    const auto b = random_block<E>(t.p * ldb + 1, gen, t.specials);
    const auto c0 = random_block<E>(t.n * ldc, gen, t.specials);
    const auto want = plain_sub(a, lda, b, ldb, c0, ldc, t.n, t.p, t.m);
    for (isa i : kIsas) {
      if (!lacks(i).empty()) continue;
      for (unsigned threads : {1u, 3u, 7u}) {
        // The portable kernel keeps to one thread whatever it is given.
        if (i == isa::portable && threads > 1) break;
        SCOPED_TRACE(std::string(zu::detail::isa_name(i)) + " on " + std::to_string(threads));
        std::vector<E> c = c0;
        zu::detail::product_kernel<E>(i)(
            {a.data(), lda, b.data(), ldb, c.data(), ldc, t.n, t.p, t.m, true}, threads);
        ASSERT_EQ(std::memcmp(c.data(), want.data(), c.size() * sizeof(E)), 0);
      }
    }
    std::vector<E> c = c0;
    zu::detail::product_sub(a.data(), lda, b.data(), ldb, c.data(), ldc, t.n, t.p, t.m);
    EXPECT_EQ(std::memcmp(c.data(), want.data(), c.size() * sizeof(E)), 0) << "product_sub";
  }
}

// Each kernel of the library the machine has, on one and on three threads,
// and the operator that chooses among them.
template <class E>
std::vector<std::pair<std::string, std::function<Matrix<E>(const Matrix<E>&, const Matrix<E>&)>>>
all_products() {
  std::vector<std::pair<std::string, std::function<Matrix<E>(const Matrix<E>&, const Matrix<E>&)>>>
      all = {{"operator*", [](const Matrix<E>& a, const Matrix<E>& b) { return a * b; }}};
  for (isa i : kIsas)
    if (lacks(i).empty())
      for (unsigned threads : {1u, 3u})
        all.emplace_back(std::string(zu::detail::isa_name(i)) + " on " + std::to_string(threads),
                         through<E>(i, threads));
  return all;
}

template <class T, class E>
E from_bits(T bits) {
  static_assert(sizeof(T) == sizeof(E));
  E x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

template <class E>
class ProductNaN : public testing::Test {};
TYPED_TEST_SUITE(ProductNaN, support::FloatingTypes, support::TypeName);

// NaN operands of either sign with payloads, and the NaNs that inf * 0 and
// inf - inf make (the processor's default NaN, sign set on x86), all come
// out as the one NaN with sign clear and payload zero, in full tiles and in
// tiles cut by the edges.
TYPED_TEST(ProductNaN, StoresOnlyTheCanonicalQuietNaN) {
  using E = TypeParam;
  using Bits = std::conditional_t<sizeof(E) == 4, std::uint32_t, std::uint64_t>;
  constexpr int kMantissa = std::numeric_limits<E>::digits - 1;
  constexpr Bits kQuiet = Bits{1} << (kMantissa - 1);
  constexpr Bits kExponent = ((Bits{1} << (sizeof(E) * 8 - 1)) - 1) & ~((Bits{1} << kMantissa) - 1);
  constexpr Bits kSign = Bits{1} << (sizeof(E) * 8 - 1);
  const Bits canonical = kExponent | kQuiet;
  const E inf = std::numeric_limits<E>::infinity();
  const E odd_nans[] = {from_bits<Bits, E>(kSign | kExponent | kQuiet | 5),
                        from_bits<Bits, E>(kExponent | kQuiet | 0x123),
                        from_bits<Bits, E>(kSign | kExponent | kQuiet)};
  ASSERT_TRUE(same(std::numeric_limits<E>::quiet_NaN(), from_bits<Bits, E>(canonical)));

  // Beyond two tiles of the widest kernel both ways, so that every kernel
  // has full tiles and tiles cut by both edges.
  const zu::detail::blocking widest = zu::detail::product_blocking<E>(isa::avx512);
  const int n = 2 * static_cast<int>(widest.rows) + 1, p = 4;
  const int m = 2 * static_cast<int>(widest.cols) + 3;
  // Rows by threes: a NaN operand, inf * 0, and inf + -inf; and NaN
  // operands in some columns of B as well.
  Matrix<E> a(n, p), b(p, m);
  for (int i = 1; i <= n; ++i) {
    a(i, 1) = i % 3 == 0 ? odd_nans[i % 2] : i % 3 == 1 ? inf : E(1);
    a(i, 2) = i % 3 == 2 ? inf : E(1);
    a(i, 3) = E(1);
    a(i, 4) = E(1);
  }
  for (int j = 1; j <= m; ++j) {
    b(1, j) = E(0);
    b(2, j) = E(1);
    b(3, j) = -inf;
    b(4, j) = j % 5 == 0 ? odd_nans[2] : E(1);
  }
  for (const auto& [name, product] : all_products<E>()) {
    SCOPED_TRACE(name);
    const Matrix<E> c = product(a, b);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= m; ++j) {
        ASSERT_TRUE(std::isnan(c(i, j))) << "(" << i << "," << j << ")";
        Bits bits;
        std::memcpy(&bits, &c(i, j), sizeof bits);
        ASSERT_EQ(bits, canonical) << "(" << i << "," << j << ")";
      }
  }
}

// The product through the operator: shapes, an empty inner dimension, and
// the literal model's steps.
template <class E>
class ProductOperator : public testing::Test {};
TYPED_TEST_SUITE(ProductOperator, support::ElementTypes, support::TypeName);

TYPED_TEST(ProductOperator, Shapes) {
  using E = TypeParam;
  auto p = mat<E>(2, 3, {1, 2, 3, 4, 5, 6}) * mat<E>(3, 2, {1, 0, 0, 1, 1, 1});
  EXPECT_TRUE(p == mat<E>(2, 2, {4, 5, 10, 11}));
  std::string err = cerr_of([] {
    auto z = Matrix<E>(2, 0) * Matrix<E>(0, 3);
    EXPECT_TRUE(z == Matrix<E>(2, 3));
  });
  EXPECT_EQ(err, "");
}

TYPED_TEST(ProductOperator, AgreesWithTheLiteralModel) {
  using E = TypeParam;
  model::random_matrices<E> gen(777);
  for (int k = 0; k < 60; ++k) {
    const int n = gen.uniform(0, 6), m = gen.uniform(0, 6), p = gen.uniform(0, 6);
    const Matrix<E> a = gen.next(n, m), b = gen.next(m, p);
    EXPECT_TRUE(model::identical(a * b, ref::product(model::to_ref(a), model::to_ref(b))));
  }
}

// Products whose rounding tells the rules apart: each term is one fused
// multiply-add in the element type, so neither rounding the product first
// nor accumulating in double and rounding at the end gives these bits.
TEST(ProductRounding, EachTermIsOneFusedMultiplyAdd) {
  // (2^23 + 2^11)(2^24 - 4095) = 2^47 + 2^11, so this term is 2^-24 + 2^-60:
  // just above half an ulp of 1. Rounded once it lifts 1 to the next float;
  // rounded through double it lands on the tie and stays at 1.
  const float p = std::ldexp(8390656.0f, -35);
  const float q = std::ldexp(16773121.0f, -36);
  auto f = mat<float>(1, 2, {1, p}) * mat<float>(2, 1, {1, q});
  EXPECT_EQ(f(1, 1), std::nextafter(1.0f, 2.0f));

  // (1 + 2^-30)^2 - (1 + 2^-29) is 2^-60 only when the product is not rounded.
  const double a = 1 + std::ldexp(1.0, -30);
  auto d = mat<double>(1, 2, {1, a}) * mat<double>(2, 1, {-(1 + std::ldexp(1.0, -29)), a});
  EXPECT_EQ(d(1, 1), std::ldexp(1.0, -60));
}

// The most one part packs under kernel i: height x depth of A, from a cache
// line on depth x width of B.
template <class E>
std::size_t largest_pack(isa i) {
  const zu::detail::blocking k = zu::detail::product_blocking<E>(i);
  return (k.height * k.depth + k.depth * k.width) * sizeof(E) + 64;
}

// The packing space kept between products holds at most thread_count()
// blocks, whatever shapes and splits came before: blocked LU asks for
// many sizes in turn, and parts on more threads than that may hold more
// blocks at once. Each block is at least the size asked, on a cache line.
TEST(PackSpace, KeepsAtMostOneBlockPerThread) {
  const std::size_t threads = zu::detail::thread_count();
  std::mt19937 gen(77);
  std::size_t most = 0;
  const Shape shapes[] = {
      {20, 30, 40, false}, {336, 256, 1536, false}, {61, 700, 190, false}, {200, 300, 500, false}};
  for (isa i : {isa::avx2, isa::avx512}) {
    if (!lacks(i).empty()) continue;
    most = std::max({most, largest_pack<float>(i), largest_pack<double>(i)});
    for (const Shape& s : shapes)
      for (unsigned t : {1u, 3u, 7u}) {
        (void)through<float>(i, t)(random_matrix<float>(s.n, s.p, gen, false),
                                   random_matrix<float>(s.p, s.m, gen, false));
        (void)through<double>(i, t)(random_matrix<double>(s.n, s.p, gen, false),
                                    random_matrix<double>(s.p, s.m, gen, false));
        EXPECT_LE(zu::detail::kept_pack_bytes(), threads * most)
            << zu::detail::isa_name(i) << " on " << t << ", " << s.n << "x" << s.p << "x" << s.m;
      }
  }

  // Growing sizes, one block at a time and then several held at once.
  constexpr std::size_t kMiB = std::size_t(1) << 20;
  const auto use = [](std::size_t bytes) {
    const zu::detail::pack_space space(bytes);
    auto* p = static_cast<unsigned char*>(space.get());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u) << bytes;
    p[0] = 1;
    p[bytes - 1] = 2;
  };
  for (std::size_t size = kMiB; size <= 16 * kMiB; size += kMiB) use(size);
  EXPECT_LE(zu::detail::kept_pack_bytes(), threads * 16 * kMiB);
  {
    std::vector<std::unique_ptr<zu::detail::pack_space>> held;
    for (std::size_t k = 0; k < threads + 3; ++k)
      held.push_back(std::make_unique<zu::detail::pack_space>(17 * kMiB + k));
  }
  EXPECT_LE(zu::detail::kept_pack_bytes(), threads * (17 * kMiB + threads + 2));
  use(18 * kMiB);
  EXPECT_LE(zu::detail::kept_pack_bytes(), threads * 18 * kMiB);
}

}  // namespace
