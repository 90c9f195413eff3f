#include "wideint.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>

#ifdef ZUMATRIX_HAVE_GMP
#include <gmp.h>
#endif

namespace {

using zu::detail::big;
using zu::detail::limbs;

// The documented edges: zero is the empty magnitude, every result is
// trimmed, and the operations that require a nonzero operand are given the
// smallest and the most awkward ones.
TEST(WideInt, ZeroIsEmptyInEveryResult) {
  const limbs x = {5, 7};
  EXPECT_TRUE(zu::detail::plus({}, {}).empty());
  EXPECT_TRUE(zu::detail::times(x, {}).empty());
  EXPECT_TRUE(zu::detail::times({}, x).empty());
  EXPECT_TRUE(zu::detail::minus(x, x).empty());
  EXPECT_TRUE(zu::detail::shift_right(x, 64).empty());
  EXPECT_TRUE(zu::detail::shift_right(x, 35).empty());
  EXPECT_TRUE(zu::detail::shift_left({}, 40).empty());
  EXPECT_EQ(zu::detail::bits({}), 0U);
  limbs y = {0, 1, 0, 0};
  zu::detail::trim(y);
  EXPECT_EQ(y, (limbs{0, 1}));
  limbs z = {9, 1};
  zu::detail::subtract(z, {9, 1});
  EXPECT_TRUE(z.empty());
}

TEST(WideInt, GcdAndDivisionAtTheirEdges) {
  const limbs x = {12, 3};
  EXPECT_EQ(zu::detail::gcd({}, x), x);
  EXPECT_EQ(zu::detail::gcd(x, {}), x);
  EXPECT_TRUE(zu::detail::gcd({}, {}).empty());
  limbs q = {1};
  EXPECT_TRUE(zu::detail::divide({}, x, q));
  EXPECT_TRUE(q.empty());
  EXPECT_TRUE(zu::detail::divide(x, {1}, q));
  EXPECT_EQ(q, x);
  EXPECT_TRUE(zu::detail::divide(x, x, q));
  EXPECT_EQ(q, (limbs{1}));
  EXPECT_FALSE(zu::detail::divide({1}, x, q));             // divisor larger
  EXPECT_FALSE(zu::detail::divide({0, 0, 1}, {3}, q));     // 2^64 is not a multiple of 3
  EXPECT_FALSE(zu::detail::divide({0, 1}, {0, 0, 1}, q));  // fewer factors of two
  EXPECT_TRUE(zu::detail::divide({0, 0, 1}, {0, 1}, q));
  EXPECT_EQ(q, (limbs{0, 1}));
}

TEST(WideInt, TrailingZerosAcrossLimbs) {
  EXPECT_EQ(zu::detail::trailing({1}), 0U);
  EXPECT_EQ(zu::detail::trailing({0x80000000u}), 31U);
  EXPECT_EQ(zu::detail::trailing({0, 0, 4}), 66U);
  limbs a = {0, 0, 12};
  zu::detail::strip_twos(a);
  EXPECT_EQ(a, (limbs{3}));
  limbs odd = {7, 1};
  zu::detail::strip_twos(odd);
  EXPECT_EQ(odd, (limbs{7, 1}));
}

TEST(WideInt, SignedValuesAndTheRangeOfInt) {
  EXPECT_FALSE(zu::detail::from(0).neg);
  EXPECT_TRUE(zu::detail::from(0).mag.empty());
  EXPECT_EQ(zu::detail::from(INT64_MIN).mag, (limbs{0, 0x80000000u}));
  const big a = zu::detail::from(-123456789012345);
  const big zero = a + zu::detail::from(123456789012345);
  EXPECT_TRUE(zero.mag.empty());
  EXPECT_FALSE(zero.neg);
  EXPECT_FALSE((a * zu::detail::from(0)).neg);
  EXPECT_TRUE(zu::detail::fits_int(zu::detail::from(INT_MIN)));
  EXPECT_TRUE(zu::detail::fits_int(zu::detail::from(INT_MAX)));
  EXPECT_FALSE(zu::detail::fits_int(zu::detail::from(std::int64_t{INT_MAX} + 1)));
  EXPECT_FALSE(zu::detail::fits_int(zu::detail::from(std::int64_t{INT_MIN} - 1)));
  EXPECT_EQ(zu::detail::to_int(zu::detail::from(INT_MIN)), INT_MIN);
  EXPECT_EQ(zu::detail::to_int(zu::detail::from(-1)), -1);
}

#ifdef ZUMATRIX_HAVE_GMP

// Random operations compared with GMP.
class AgainstGmp : public testing::Test {
 protected:
  static constexpr int kRounds = 3000;

  AgainstGmp() { mpz_inits(x_, y_, z_, w_, nullptr); }
  ~AgainstGmp() override { mpz_clears(x_, y_, z_, w_, nullptr); }
  AgainstGmp(const AgainstGmp&) = delete;
  AgainstGmp& operator=(const AgainstGmp&) = delete;

  // Up to eight limbs, often with runs of zero and all-ones limbs, which
  // reach the carries and borrows.
  limbs random_limbs(bool nonzero = false) {
    limbs a(gen_() % 9);
    for (auto& l : a) {
      const auto kind = gen_() % 4;
      l = kind == 0 ? 0u : kind == 1 ? 0xffffffffu : static_cast<std::uint32_t>(gen_());
    }
    zu::detail::trim(a);
    if (nonzero && a.empty()) a.push_back(static_cast<std::uint32_t>(gen_() | 1u));
    return a;
  }

  static void to_mpz(mpz_t out, const limbs& a) {
    mpz_import(out, a.size(), -1, sizeof(std::uint32_t), 0, 0, a.data());
  }
  static limbs from_mpz(const mpz_t v) {
    limbs a((mpz_sizeinbase(v, 2) + 31) / 32);
    std::size_t n = 0;
    mpz_export(a.data(), &n, -1, sizeof(std::uint32_t), 0, 0, v);
    a.resize(n);
    return a;
  }
  static std::string show(const limbs& a) {
    std::string s;
    for (auto it = a.rbegin(); it != a.rend(); ++it) s += std::to_string(*it) + ":";
    return s;
  }

  std::mt19937_64 gen_{20240611};
  mpz_t x_, y_, z_, w_;
};

TEST_F(AgainstGmp, SumsDifferencesProductsAndOrder) {
  for (int round = 0; round < kRounds; ++round) {
    const limbs a = random_limbs(), b = random_limbs();
    SCOPED_TRACE(show(a) + " " + show(b));
    to_mpz(x_, a);
    to_mpz(y_, b);
    const int order = mpz_cmp(x_, y_);
    EXPECT_EQ(zu::detail::compare(a, b), (order > 0) - (order < 0));
    mpz_add(z_, x_, y_);
    EXPECT_EQ(zu::detail::plus(a, b), from_mpz(z_));
    mpz_mul(z_, x_, y_);
    EXPECT_EQ(zu::detail::times(a, b), from_mpz(z_));
    const limbs& hi = order >= 0 ? a : b;
    const limbs& lo = order >= 0 ? b : a;
    mpz_sub(z_, order >= 0 ? x_ : y_, order >= 0 ? y_ : x_);
    EXPECT_EQ(zu::detail::minus(hi, lo), from_mpz(z_));
    limbs c = hi;
    zu::detail::subtract(c, lo);
    EXPECT_EQ(c, from_mpz(z_));
  }
}

TEST_F(AgainstGmp, ShiftsAndBitCounts) {
  for (int round = 0; round < kRounds; ++round) {
    const limbs a = random_limbs();
    const std::size_t s = gen_() % 300;
    SCOPED_TRACE(show(a) + " by " + std::to_string(s));
    to_mpz(x_, a);
    EXPECT_EQ(zu::detail::bits(a), a.empty() ? 0 : mpz_sizeinbase(x_, 2));
    mpz_fdiv_q_2exp(z_, x_, s);
    EXPECT_EQ(zu::detail::shift_right(a, s), from_mpz(z_));
    mpz_mul_2exp(z_, x_, s);
    EXPECT_EQ(zu::detail::shift_left(a, s), from_mpz(z_));
    if (a.empty()) continue;
    const std::size_t t = mpz_scan1(x_, 0);
    EXPECT_EQ(zu::detail::trailing(a), t);
    limbs odd = a;
    zu::detail::strip_twos(odd);
    mpz_fdiv_q_2exp(z_, x_, t);
    EXPECT_EQ(odd, from_mpz(z_));
  }
}

TEST_F(AgainstGmp, GcdOfValuesWithACommonFactor) {
  for (int round = 0; round < kRounds; ++round) {
    const limbs f = random_limbs(true);
    const limbs a = zu::detail::times(random_limbs(), f);
    const limbs b = zu::detail::times(random_limbs(), f);
    SCOPED_TRACE(show(a) + " " + show(b));
    to_mpz(x_, a);
    to_mpz(y_, b);
    mpz_gcd(z_, x_, y_);
    EXPECT_EQ(zu::detail::gcd(a, b), from_mpz(z_));
  }
}

TEST_F(AgainstGmp, ExactDivisionAndItsRefusal) {
  for (int round = 0; round < kRounds; ++round) {
    const limbs d = random_limbs(true);
    // Half the dividends are multiples of d, the rest a multiple plus a
    // remainder, which is refused unless it happens to be a multiple too.
    limbs a = zu::detail::times(random_limbs(), d);
    if (round % 2 == 1) a = zu::detail::plus(a, random_limbs());
    SCOPED_TRACE(show(a) + " / " + show(d));
    to_mpz(x_, a);
    to_mpz(y_, d);
    limbs q;
    const bool exact = mpz_divisible_p(x_, y_) != 0;
    ASSERT_EQ(zu::detail::divide(a, d, q), exact);
    if (!exact) continue;
    mpz_divexact(z_, x_, y_);
    EXPECT_EQ(q, from_mpz(z_));
  }
}

TEST_F(AgainstGmp, SignedSumsAndProducts) {
  for (int round = 0; round < kRounds; ++round) {
    big a, b;
    a.mag = random_limbs();
    b.mag = random_limbs();
    a.neg = !a.mag.empty() && gen_() % 2 == 0;
    b.neg = !b.mag.empty() && gen_() % 2 == 0;
    SCOPED_TRACE((a.neg ? "-" : "") + show(a.mag) + " " + (b.neg ? "-" : "") + show(b.mag));
    to_mpz(x_, a.mag);
    to_mpz(y_, b.mag);
    if (a.neg) mpz_neg(x_, x_);
    if (b.neg) mpz_neg(y_, y_);
    const auto expect = [&](const big& got) {
      mpz_abs(w_, z_);
      EXPECT_EQ(got.mag, from_mpz(w_));
      EXPECT_EQ(got.neg, mpz_sgn(z_) < 0);
      EXPECT_EQ(zu::detail::fits_int(got), mpz_fits_sint_p(z_) != 0);
      if (mpz_fits_sint_p(z_) != 0) {
        EXPECT_EQ(zu::detail::to_int(got), mpz_get_si(z_));
      }
    };
    mpz_add(z_, x_, y_);
    expect(a + b);
    mpz_mul(z_, x_, y_);
    expect(a * b);
  }
}

#else

TEST(AgainstGmp, Skipped) {
  GTEST_SKIP() << "GMP (gmp.h and libgmp) was not found when the tests were configured, so the "
                  "wide integers are checked only at their edges";
}

#endif

}  // namespace
