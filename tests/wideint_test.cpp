#include "wideint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#ifdef ZUMATRIX_HAVE_GMP
#include <gmp.h>
#endif

namespace {

using zu::detail::limb;

// A magnitude held by its canonical limbs; the operations get room to spare.
using num = std::vector<limb>;

int len(const num& a) { return static_cast<int>(a.size()); }

num product(const num& a, const num& b) {
  num r(a.size() + b.size() + 1);
  r.resize(
      static_cast<std::size_t>(zu::detail::multiply(a.data(), len(a), b.data(), len(b), r.data())));
  return r;
}

num gcd_of(const num& a, const num& b) {
  const std::size_t n = std::max(a.size(), b.size()) + 2;
  num g(n), wa(n), wb(n);
  g.resize(static_cast<std::size_t>(
      zu::detail::gcd(a.data(), len(a), b.data(), len(b), g.data(), wa.data(), wb.data())));
  return g;
}

// Whether d divides a, with the quotient in q.
bool divides(const num& a, const num& d, num& q) {
  zu::detail::divisor dv;
  dv.set(d.data(), len(d));
  q.assign(a.size() + 1, 0);
  int nq = -1;
  if (!zu::detail::divide(a.data(), len(a), dv, q.data(), nq)) return false;
  q.resize(static_cast<std::size_t>(nq));
  return true;
}

num shifted_right(num a, std::size_t s) {
  a.resize(static_cast<std::size_t>(zu::detail::shift_right(a.data(), len(a), s)));
  return a;
}

num shifted_left(num a, std::size_t s) {
  const int n = len(a);
  a.resize(a.size() + s / 64 + 1);
  a.resize(static_cast<std::size_t>(zu::detail::shift_left(a.data(), n, s)));
  return a;
}

// The signed a f + b g; the signs ride on the lengths.
num combined(const num& a, bool na, const num& f, bool nf, const num& b, bool nb, const num& g,
             bool ng, bool& neg) {
  const int n = std::max(len(a) + len(f), len(b) + len(g)) + 1;
  num r(static_cast<std::size_t>(n));
  const auto s = [](const num& x, bool m) { return m ? -len(x) : len(x); };
  const int l = zu::detail::combination(a.data(), s(a, na), f.data(), s(f, nf), b.data(), s(b, nb),
                                        g.data(), s(g, ng), r.data(), n);
  neg = l < 0;
  r.resize(static_cast<std::size_t>(std::abs(l)));
  return r;
}

// The documented edges: zero has length 0 in every result, and the
// operations that require a nonzero operand are given the smallest and
// the most awkward ones.
TEST(WideInt, ZeroHasNoLimbsInEveryResult) {
  const num x = {5, 7};
  EXPECT_TRUE(product(x, {}).empty());
  EXPECT_TRUE(product({}, x).empty());
  EXPECT_TRUE(shifted_right(x, 128).empty());
  EXPECT_TRUE(shifted_right(x, 67).empty());
  EXPECT_TRUE(shifted_left({}, 40).empty());
  EXPECT_EQ(zu::detail::bits(nullptr, 0), 0U);
  const num y = {0, 1, 0, 0};
  EXPECT_EQ(zu::detail::trimmed(y.data(), len(y)), 2);
  num z = {9, 1};
  EXPECT_EQ(zu::detail::subtract(z.data(), len(z), z.data(), len(z)), 0);
  bool neg = true;
  EXPECT_TRUE(combined(x, false, x, false, x, false, x, true, neg).empty());
  EXPECT_FALSE(neg);
}

TEST(WideInt, GcdAndDivisionAtTheirEdges) {
  const num x = {12, 3};
  EXPECT_EQ(gcd_of(x, x), x);
  EXPECT_EQ(gcd_of(x, {1}), (num{1}));
  EXPECT_EQ(gcd_of({0, 0, 6}, {0, 4}), (num{0, 4}));  // 3 * 2^129 and 2^66
  num q;
  EXPECT_TRUE(divides(x, {1}, q));
  EXPECT_EQ(q, x);
  EXPECT_TRUE(divides(x, x, q));
  EXPECT_EQ(q, (num{1}));
  EXPECT_FALSE(divides({1}, x, q));             // divisor larger
  EXPECT_FALSE(divides({0, 0, 1}, {3}, q));     // 2^128 is not a multiple of 3
  EXPECT_FALSE(divides({0, 1}, {0, 0, 1}, q));  // fewer factors of two
  EXPECT_TRUE(divides({0, 0, 1}, {0, 1}, q));
  EXPECT_EQ(q, (num{0, 1}));
}

TEST(WideInt, TrailingZerosAndBitsAcrossLimbs) {
  const num a = {1}, b = {limb{1} << 63}, c = {0, 0, 4};
  EXPECT_EQ(zu::detail::trailing(a.data(), 1), 0U);
  EXPECT_EQ(zu::detail::trailing(b.data(), 1), 63U);
  EXPECT_EQ(zu::detail::trailing(c.data(), 3), 130U);
  EXPECT_EQ(zu::detail::bits(b.data(), 1), 64U);
  EXPECT_EQ(zu::detail::bits(c.data(), 3), 131U);
}

TEST(WideInt, CombinationSignsAndCancellation) {
  bool neg = false;
  // 3 * 5 - 2 * 9 = -3, with the product of the negative term the larger.
  EXPECT_EQ(combined({3}, false, {5}, false, {2}, false, {9}, true, neg), (num{3}));
  EXPECT_TRUE(neg);
  // -(2^64) * 1 + 1 * (2^64 - 1) = -1, a borrow through a whole limb.
  EXPECT_EQ(combined({0, 1}, true, {1}, false, {1}, false, {~limb{0}}, false, neg), (num{1}));
  EXPECT_TRUE(neg);
  // Both terms negative: the magnitudes add, with a carry into a new limb.
  EXPECT_EQ(combined({~limb{0}}, true, {~limb{0}}, false, {1}, false, {~limb{0}}, true, neg),
            (num{0, ~limb{0}}));
  EXPECT_TRUE(neg);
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

  // Up to `most` limbs, often with runs of zero and all-ones limbs, which
  // reach the carries and borrows.
  num random_num(bool nonzero = false, unsigned most = 8) {
    num a(gen_() % (most + 1));
    for (auto& l : a) {
      const auto kind = gen_() % 4;
      l = kind == 0 ? 0 : kind == 1 ? ~limb{0} : gen_();
    }
    a.resize(static_cast<std::size_t>(zu::detail::trimmed(a.data(), len(a))));
    if (nonzero && a.empty()) a.push_back(gen_() | 1);
    return a;
  }

  static void to_mpz(mpz_t out, const num& a) {
    mpz_import(out, a.size(), -1, sizeof(limb), 0, 0, a.data());
  }
  static num from_mpz(const mpz_t v) {
    num a((mpz_sizeinbase(v, 2) + 63) / 64);
    std::size_t n = 0;
    mpz_export(a.data(), &n, -1, sizeof(limb), 0, 0, v);
    a.resize(n);
    return a;
  }
  static std::string show(const num& a) {
    std::string s;
    for (auto it = a.rbegin(); it != a.rend(); ++it) s += std::to_string(*it) + ":";
    return s;
  }

  std::mt19937_64 gen_{20240611};
  mpz_t x_, y_, z_, w_;
};

TEST_F(AgainstGmp, ProductsDifferencesAndOrder) {
  for (int round = 0; round < kRounds; ++round) {
    const num a = random_num(), b = random_num();
    SCOPED_TRACE(show(a) + " " + show(b));
    to_mpz(x_, a);
    to_mpz(y_, b);
    const int order = mpz_cmp(x_, y_);
    EXPECT_EQ(zu::detail::compare(a.data(), len(a), b.data(), len(b)), (order > 0) - (order < 0));
    mpz_mul(z_, x_, y_);
    EXPECT_EQ(product(a, b), from_mpz(z_));
    num hi = order >= 0 ? a : b;
    const num& lo = order >= 0 ? b : a;
    mpz_sub(z_, order >= 0 ? x_ : y_, order >= 0 ? y_ : x_);
    hi.resize(
        static_cast<std::size_t>(zu::detail::subtract(hi.data(), len(hi), lo.data(), len(lo))));
    EXPECT_EQ(hi, from_mpz(z_));
  }
}

TEST_F(AgainstGmp, ShiftsAndBitCounts) {
  for (int round = 0; round < kRounds; ++round) {
    const num a = random_num();
    const std::size_t s = gen_() % 300;
    SCOPED_TRACE(show(a) + " by " + std::to_string(s));
    to_mpz(x_, a);
    EXPECT_EQ(zu::detail::bits(a.data(), len(a)), a.empty() ? 0 : mpz_sizeinbase(x_, 2));
    mpz_fdiv_q_2exp(z_, x_, s);
    EXPECT_EQ(shifted_right(a, s), from_mpz(z_));
    mpz_mul_2exp(z_, x_, s);
    EXPECT_EQ(shifted_left(a, s), from_mpz(z_));
    if (a.empty()) continue;
    EXPECT_EQ(zu::detail::trailing(a.data(), len(a)), mpz_scan1(x_, 0));
  }
}

// Cofactors of different lengths reach both of the gcd's kinds of step:
// the one for values of close length and the one for a much longer value.
TEST_F(AgainstGmp, GcdOfValuesWithACommonFactor) {
  for (int round = 0; round < kRounds; ++round) {
    const num f = random_num(true, 6);
    const num a = product(random_num(true, 1 + static_cast<unsigned>(round) % 10), f);
    const num b = product(random_num(true, 8), f);
    SCOPED_TRACE(show(a) + " " + show(b));
    to_mpz(x_, a);
    to_mpz(y_, b);
    mpz_gcd(z_, x_, y_);
    EXPECT_EQ(gcd_of(a, b), from_mpz(z_));
  }
}

TEST_F(AgainstGmp, ExactDivisionAndItsRefusal) {
  for (int round = 0; round < kRounds; ++round) {
    const num d = random_num(true);
    // Half the dividends are multiples of d, the rest a multiple plus a
    // remainder, which is refused unless it happens to be a multiple too.
    num a = product(random_num(true), d);
    if (round % 2 == 1) {
      to_mpz(x_, a);
      to_mpz(y_, random_num());
      mpz_add(z_, x_, y_);
      a = from_mpz(z_);
    }
    SCOPED_TRACE(show(a) + " / " + show(d));
    to_mpz(x_, a);
    to_mpz(y_, d);
    num q;
    const bool exact = mpz_divisible_p(x_, y_) != 0;
    ASSERT_EQ(divides(a, d, q), exact);
    if (!exact) continue;
    mpz_divexact(z_, x_, y_);
    EXPECT_EQ(q, from_mpz(z_));
  }
}

TEST_F(AgainstGmp, SignedCombinations) {
  for (int round = 0; round < kRounds; ++round) {
    const num a = random_num(), f = random_num(), b = random_num(), g = random_num();
    const bool na = gen_() % 2 == 0, nf = gen_() % 2 == 0, nb = gen_() % 2 == 0,
               ng = gen_() % 2 == 0;
    SCOPED_TRACE(show(a) + " " + show(f) + " " + show(b) + " " + show(g));
    const auto signed_mpz = [](mpz_t out, const num& v, bool neg) {
      to_mpz(out, v);
      if (neg) mpz_neg(out, out);
    };
    signed_mpz(x_, a, na);
    signed_mpz(y_, f, nf);
    mpz_mul(z_, x_, y_);
    signed_mpz(x_, b, nb);
    signed_mpz(y_, g, ng);
    mpz_addmul(z_, x_, y_);
    bool neg = false;
    const num got = combined(a, na, f, nf, b, nb, g, ng, neg);
    mpz_abs(w_, z_);
    EXPECT_EQ(got, from_mpz(w_));
    EXPECT_EQ(neg, mpz_sgn(z_) < 0);
  }
}

#else

TEST(AgainstGmp, Skipped) {
  GTEST_SKIP() << "GMP (gmp.h and libgmp) was not found when the tests were configured, so the "
                  "wide integers are checked only at their edges";
}

#endif

}  // namespace
