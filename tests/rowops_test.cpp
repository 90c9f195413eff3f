// The reduction's row loops, every variant the processor runs, called
// directly: bit for bit against scalar loops written here from the
// contracts in rowops.h, and against the portable variant, over row lengths
// that reach every tail, with elements at the edges of the range.
#include "rowops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "bits.h"
#include "floatrun.h"
#include "zumatrix.h"

namespace zu::detail {
void PrintTo(isa i, std::ostream* os) { *os << isa_name(i); }
}  // namespace zu::detail

namespace {

using zu::detail::isa;
using zu::detail::isa_supported;
using zu::detail::row_kernels;
using zu::detail::row_kernels_for;

constexpr float kFInf = std::numeric_limits<float>::infinity();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The canonical quiet NaN in place of any NaN.
float settled(float x) { return std::isnan(x) ? std::numeric_limits<float>::quiet_NaN() : x; }
double settled(double x) { return std::isnan(x) ? std::numeric_limits<double>::quiet_NaN() : x; }

// Equal bits, or both NaNs: the double rows' NaNs are not settled, and
// which operand's payload a sum of two NaNs keeps is the compiler's choice.
bool same(double x, double y) {
  return (std::isnan(x) && std::isnan(y)) || bits::of(x) == bits::of(y);
}

// Whether a float stored by a combination is flagged: zero, subnormal,
// FLT_MIN itself (a sum just below it rounds there), infinite or NaN.
bool odd_float(float v) {
  const int c = std::fpclassify(v);
  return c != FP_NORMAL || std::fabs(v) == FLT_MIN;
}

// Whether a product of the double loop leaves the unbounded exponent's
// value in doubt: its factors are nonzero and it came out zero, subnormal
// or DBL_MIN itself, which a product just below DBL_MIN rounds up to.
bool odd_product(double x, double p) {
  if (x == 0 || std::isnan(x)) return false;
  const int c = std::fpclassify(p);
  return c == FP_ZERO || c == FP_SUBNORMAL || std::fabs(p) == DBL_MIN;
}

// Element pools: ordinary values and those at the edges of each type.
std::vector<float> float_edges() {
  return {0.0f,
          -0.0f,
          1.0f,
          -1.5f,
          0x1p-149f,
          -0x1p-149f,
          0x1.fffffcp-127f,
          FLT_MIN,
          -FLT_MIN,
          0x1.000002p-126f,
          0x1.fffffep-126f,
          FLT_MAX,
          -FLT_MAX,
          kFInf,
          -kFInf,
          bits::from<float>(0x7fc00001),
          bits::from<float>(0xffd23456),
          bits::from<float>(0x7f800001),
          3e-39f,
          1e30f};
}

std::vector<double> double_edges() {
  return {0.0,
          -0.0,
          1.0,
          -3.25,
          0x1p-1074,
          -0x1p-1074,
          0x0.fffffffffffffp-1022,
          DBL_MIN,
          -DBL_MIN,
          0x1.0000000000001p-1022,
          0x1.9999999999999p-922,
          0x1p-122,
          DBL_MAX,
          -DBL_MAX,
          kInf,
          -kInf,
          bits::from<double>(0x7ff8000000000123),
          bits::from<double>(0xfff4000000000001),
          1e-300,
          1e300};
}

// Row lengths that reach every tail of 4, 8 and 16 lanes, and long rows.
std::vector<std::size_t> lengths() {
  std::vector<std::size_t> n;
  for (std::size_t k = 0; k <= 70; ++k) n.push_back(k);
  for (std::size_t k : {127u, 128u, 129u, 255u, 1001u}) n.push_back(k);
  return n;
}

// Rows of a seeded mix: mostly ordinary values, some from the pool.
template <class E>
struct row_source {
  bits::rng g{0x5eed};
  std::vector<E> pool;
  int rarity = 4;  // one element in `rarity` comes from the pool

  E next() {
    if (g.below(rarity) == 0)
      return pool[static_cast<std::size_t>(g.below(static_cast<int>(pool.size())))];
    const double u = static_cast<double>(g.next() >> 11) * 0x1p-53;
    return static_cast<E>((u - 0.5) * 4);
  }
  // n elements from `from` on, with guard elements on either side.
  std::vector<E> row(std::size_t from, std::size_t n, E guard) {
    std::vector<E> r(from + n + 17, guard);
    for (std::size_t i = from; i < from + n; ++i) r[i] = next();
    return r;
  }
};

constexpr float kGuard = 12345.0f;
constexpr double kGuardW = -777.0;

class RowKernels : public testing::TestWithParam<isa> {
 protected:
  void SetUp() override {
    if (!isa_supported(GetParam()))
      GTEST_SKIP() << "this processor lacks " << zu::detail::isa_name(GetParam());
  }
  const row_kernels& k() const { return row_kernels_for(GetParam()); }
  const row_kernels& plain() const { return row_kernels_for(isa::portable); }
};

// The pairs of factors the combinations are tried with.
const std::vector<std::pair<double, double>> kFloatFactors = {
    {1.0, -1.0}, {0.75, 2.0}, {-0x1p-149, 0x1p127}, {0x1p400, -0x1.8p-400}, {kInf, 1.0}};

// Rows combined with every pair of factors, each checked against the
// contract: the stored floats, the flag, the doubles the kernel keeps, and
// the magnitudes of the elements whose doubles it may skip.
void check_float_rows(const row_kernels& k, int rarity, std::uint64_t seed) {
  row_source<float> src{bits::rng{seed}, float_edges(), rarity};
  for (std::size_t n : lengths())
    for (std::size_t from : {0u, 1u, 5u})
      for (const auto& [fn, fn1] : kFloatFactors) {
        const std::size_t to = from + n;
        std::vector<float> a = src.row(from, n, kGuard);
        const std::vector<float> b = src.row(from, n, kGuard);
        std::vector<double> w(a.size(), kGuardW);
        // The reference, from the contract.
        std::vector<float> want = a;
        std::vector<double> wref = w;
        bool odd = false, finite = true;
        std::size_t first_odd = to;
        for (std::size_t i = from; i < to; ++i) {
          const double p = static_cast<double>(a[i]) * fn;
          const double q = static_cast<double>(b[i]) * fn1;
          wref[i] = p + q;
          const auto v = static_cast<float>(wref[i]);
          want[i] = settled(v);
          if (odd_float(v) && !odd) first_odd = i;
          odd = odd || odd_float(v);
          finite = finite && std::isfinite(wref[i]);
        }
        const std::vector<double> bd(b.begin(), b.end());
        std::vector<double> lead(zu::detail::kLeadLanes + 1, -1.0);
        const auto c =
            k.combine_float(a.data(), bd.data(), w.data(), from, to, fn, fn1, lead.data());
        const std::string at = "n " + std::to_string(n) + " from " + std::to_string(from) + " fn " +
                               std::to_string(fn);
        ASSERT_EQ(c.odd != 0, odd) << at;
        ASSERT_GE(c.w_from, from) << at;
        ASSERT_LE(c.w_from, first_odd) << at;
        double top = 0, lead_mx = 0, lead_mn = HUGE_VAL;
        for (std::size_t i = from; i < to; ++i) {
          const double m = std::fabs(wref[i]);
          if (std::isfinite(m)) top = std::fmax(top, m);
          if (i < c.w_from) {
            lead_mx = std::fmax(lead_mx, m);
            lead_mn = std::fmin(lead_mn, m);
          }
        }
        if (finite) {
          ASSERT_EQ(bits::of(c.mx), bits::of(top)) << at;
        }
        ASSERT_EQ(bits::of(lead[0]), bits::of(lead_mx)) << at;
        ASSERT_EQ(bits::of(*std::min_element(lead.begin() + 1, lead.end())), bits::of(lead_mn))
            << at;
        for (std::size_t i = 0; i < a.size(); ++i) {
          ASSERT_EQ(bits::of(a[i]), bits::of(want[i])) << at << " i " << i;
          if (i < from || i >= to) {
            ASSERT_EQ(bits::of(w[i]), bits::of(kGuardW)) << at << " i " << i;
          } else if (i >= c.w_from) {
            ASSERT_TRUE(same(w[i], wref[i])) << at << " i " << i;
          }
        }
      }
}

// Edge values in one element of four (nearly every long row is odd
// somewhere) and in one of two hundred (most rows are not, and the odd ones
// are odd late in the row).
TEST_P(RowKernels, CombineFloat) {
  for (int rarity : {4, 200}) check_float_rows(k(), rarity, 1 + static_cast<std::uint64_t>(rarity));
}

// The run over a list of rows, against the rule of floatrun.h written out
// here: each row in list order gets its factors, scaled once the plain
// steps are left; it is kept where no element is odd and, once they are
// left, its largest magnitude lies in [2^-64, 2^64] (its size is then
// noted); the first that is not kept ends the run, and the rows after it
// are left alone. Rows of every length, some with edge values, without
// sizes and with sizes that put rows on either side of those bounds.
TEST_P(RowKernels, CombineRun) {
  using zu::detail::float_run;
  using zu::detail::float_stop;
  using zu::detail::kUnknownTop;
  constexpr std::size_t kRows = 9;
  // The rows of the run, after the upper row 0; the last is not in it.
  const std::vector<int> order = {2, 4, 1, 7, 5, 8, 3, 6};
  // Rows with infinities and NaNs, and rows without, which the run may be
  // told are finite.
  std::vector<float> finite_edges;
  for (float x : float_edges())
    if (std::isfinite(x)) finite_edges.push_back(x);
  for (bool finite : {false, true})
    for (int rarity : {3, 40, 1000})
      for (std::size_t n : lengths())
        for (int mode : {0, 1, 2}) {
          const bool sized = mode > 0;
          row_source<float> src{bits::rng{n * 7 + static_cast<std::uint64_t>(rarity)},
                                finite ? finite_edges : float_edges(), rarity};
          const std::size_t ln = n % 3, nc = ln + 1 + n;
          std::vector<float> d(kRows * nc);
          for (float& x : d) x = src.next();
          // The pivot column holds leads: nonzero, as a row's lead is.
          for (std::size_t r = 0; r < kRows; ++r)
            if (d[r * nc + ln] == 0) d[r * nc + ln] = 1.5f;
          // Sizes far from the rows' own bring some rows' largest magnitude
          // near 2^64 or 2^-64, on either side.
          std::vector<int> tops = {0, -66, -62, 5, 62, 66, -3, kUnknownTop, 70};
          const std::vector<double> b(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(nc));
          const double pivot = d[ln];
          const int up_top = mode == 2 ? -66 : 3;

          // The reference.
          std::vector<float> want = d;
          std::vector<int> want_tops = tops, want_leads;
          int want_stop = -1;
          double want_r0 = 0;
          std::vector<double> want_w(nc);
          for (std::size_t k = 0; k + 1 < order.size() && want_stop < 0; ++k) {
            const int low = order[k];
            const auto at_low = static_cast<std::size_t>(low);
            float* a = want.data() + at_low * nc;
            double fn = pivot, fn1 = -static_cast<double>(a[ln]);
            if (sized && std::isfinite(fn) && std::isfinite(fn1)) {
              const int ea = std::ilogb(fn1), eb = std::ilogb(fn);
              const int t = tops[at_low] == kUnknownTop ? ea : tops[at_low];
              const double f =
                  std::ldexp(1.0, std::clamp(-std::max(t + eb, up_top + ea), -400, 400));
              fn *= f;
              fn1 *= f;
            }
            const double r0 = static_cast<double>(a[ln]) * fn + pivot * fn1;
            a[ln] = settled(static_cast<float>(r0));
            bool odd = false;
            double top = 0;
            for (std::size_t i = ln + 1; i < nc; ++i) {
              want_w[i] = static_cast<double>(a[i]) * fn + b[i] * fn1;
              const auto v = static_cast<float>(want_w[i]);
              odd = odd || odd_float(v);
              top = std::fmax(top, std::fabs(want_w[i]));
              a[i] = settled(v);
            }
            const bool kept = !odd && (!sized || (top >= 0x1p-64 && top <= 0x1p64));
            want_leads.push_back(static_cast<int>(ln) + 2);
            if (kept && sized) want_tops[at_low] = std::ilogb(top);
            if (!kept) {
              want_stop = static_cast<int>(k);
              want_r0 = r0;
            }
          }

          std::vector<double> w(nc, kGuardW), lead(zu::detail::kLeadLanes + 1);
          const float_run run{
              d.data(), nc,       ln,          b.data(), pivot, sized ? tops.data() : nullptr,
              up_top,   w.data(), lead.data(), finite};
          std::vector<int> leads(kRows, -1);
          float_stop stop{};
          const int runs = static_cast<int>(order.size()) - 1;
          const int count = k().combine_run(run, order.data(), runs, leads.data(), &stop);
          const std::string at = "n " + std::to_string(n) + " rarity " + std::to_string(rarity) +
                                 " mode " + std::to_string(mode) + (finite ? " finite" : "");
          ASSERT_EQ(count, want_stop >= 0 ? want_stop : runs) << at;
          for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k)
            ASSERT_EQ(leads[k], want_leads[k]) << at << " k " << k;
          for (std::size_t i = 0; i < d.size(); ++i)
            ASSERT_EQ(bits::of(d[i]), bits::of(want[i])) << at << " i " << i;
          if (sized) {
            ASSERT_EQ(tops, want_tops) << at;
          }
          if (want_stop >= 0) {
            ASSERT_TRUE(same(stop.r0, want_r0)) << at;
            for (std::size_t i = stop.c.w_from; i < nc; ++i)
              ASSERT_TRUE(same(w[i], want_w[i])) << at << " i " << i;
          }
        }
}

// Factors for the double loop, and elements that make each product land
// at DBL_MIN: just below it (rounding up to it), on it and just above.
const std::vector<std::pair<double, double>> kDoubleFactors = {
    {0x1.4p-101, -0x1p-900}, {1.0, -1.0}, {-0x1p-600, 0x1.8p-500}, {1e300, 1e-300}};

std::vector<double> near_least(double f) {
  std::vector<double> v;
  for (int k = -3; k <= 3; ++k) v.push_back(DBL_MIN * (1 + k * 0x1p-52) / f);
  return v;
}

// Edge values in one element of four and in one of two hundred, as for
// float: the doubles a kernel stores in place in front of w_from, those in
// w from there on, and the row it leaves as it was beyond w_from.
TEST_P(RowKernels, CombineDouble) {
  for (const auto& [fn, fn1] : kDoubleFactors)
    for (int rarity : {4, 200}) {
      std::vector<double> pool = double_edges(), low = near_least(fn), up = near_least(fn1);
      pool.insert(pool.end(), low.begin(), low.end());
      pool.insert(pool.end(), up.begin(), up.end());
      row_source<double> src{bits::rng{2}, pool, rarity};
      for (std::size_t n : lengths())
        for (std::size_t from : {0u, 3u}) {
          const std::size_t to = from + n;
          const std::vector<double> a0 = src.row(from, n, 1.0), b = src.row(from, n, 1.0);
          std::vector<double> a = a0, w(a.size(), kGuardW), wref = w;
          bool ok = true;
          std::size_t first_odd = to;
          double top = 0;
          for (std::size_t i = from; i < to; ++i) {
            const double p = a[i] * fn, q = b[i] * fn1;
            wref[i] = p + q;
            const bool fine =
                std::isfinite(wref[i]) && !odd_product(a[i], p) && !odd_product(b[i], q);
            if (!fine && ok) first_odd = i;
            ok = ok && fine;
            if (std::isfinite(wref[i])) top = std::fmax(top, std::fabs(wref[i]));
          }
          const auto c = k().combine_double(a.data(), b.data(), w.data(), from, to, fn, fn1);
          const std::string at = "n " + std::to_string(n) + " from " + std::to_string(from) +
                                 " fn " + std::to_string(fn);
          ASSERT_EQ(c.odd == 0, ok) << at;
          ASSERT_GE(c.w_from, from) << at;
          ASSERT_LE(c.w_from, first_odd) << at;
          ASSERT_EQ(bits::of(c.mx), bits::of(top)) << at;
          for (std::size_t i = 0; i < a.size(); ++i) {
            const bool front = i >= from && i < c.w_from, back = i >= c.w_from && i < to;
            ASSERT_TRUE(same(a[i], front ? wref[i] : a0[i])) << at << " i " << i;
            if (back) {
              ASSERT_TRUE(same(w[i], wref[i])) << at << " i " << i;
            } else if (!front) {
              ASSERT_EQ(bits::of(w[i]), bits::of(kGuardW)) << at << " i " << i;
            }
          }
        }
    }
}

// The product of the least-normal fault, alone in rows of every length:
// 0x1.9999999999999p-922 * 0x1.4p-101 is 0x1.fffffffffffffp-1023 with an
// unbounded exponent and DBL_MIN in IEEE arithmetic.
TEST_P(RowKernels, ProductRoundedUpToDblMinIsFlagged) {
  for (std::size_t n = 1; n <= 40; ++n)
    for (std::size_t at = 0; at < n; ++at) {
      std::vector<double> a(n, 1.0), b(n, 0.0), w(n);
      a[at] = 0x1.9999999999999p-922;
      EXPECT_NE(k().combine_double(a.data(), b.data(), w.data(), 0, n, 0x1.4p-101, -1.0).odd, 0u)
          << n << " " << at;
      EXPECT_EQ(w[at], DBL_MIN);
      a.assign(n, 1.0);
      b[at] = -1.0;
      a[at] = 0x1p-511;
      EXPECT_NE(k().combine_double(a.data(), b.data(), w.data(), 0, n, 0x1p-511, 0x1p-1022).odd, 0u)
          << "an exact DBL_MIN is flagged too, for the caller to check: " << n << " " << at;
    }
}

TEST_P(RowKernels, Extent) {
  row_source<double> src{bits::rng{3}, double_edges()};
  for (std::size_t n : lengths())
    for (std::size_t from : {0u, 1u, 7u}) {
      const std::vector<double> w = src.row(from, n, 1e308);
      double top = 0, low = HUGE_VAL;
      for (std::size_t i = from; i < from + n; ++i) {
        const double m = std::fabs(w[i]);
        if (std::isfinite(m)) top = std::fmax(top, m);
        if (m > 0 && !std::isnan(m)) low = std::fmin(low, m);
      }
      double mx = -1, mn = -1;
      k().extent(w.data(), from, from + n, mx, mn);
      ASSERT_EQ(bits::of(mx), bits::of(top)) << n << " " << from;
      ASSERT_EQ(bits::of(mn), bits::of(low)) << n << " " << from;
    }
}

const double kScales[] = {1.0, 0x1p-60, 0x1p64, 0x1p-1000, 0x1p1000, 0x1p-1074};

// store_scaled() into rows of E through `store`, against w[i] * f rounded
// to E with its NaNs settled.
template <class E, class Store>
void check_scaled(Store store, std::uint64_t seed) {
  row_source<double> src{bits::rng{seed}, double_edges()};
  for (double f : kScales)
    for (std::size_t n : lengths()) {
      const std::size_t from = n % 5;
      const std::vector<double> w = src.row(from, n, 0.0);
      std::vector<E> a(w.size(), static_cast<E>(kGuard)), want = a;
      for (std::size_t i = from; i < from + n; ++i) want[i] = settled(static_cast<E>(w[i] * f));
      store(a.data(), w.data(), from, from + n, f);
      for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(bits::of(a[i]), bits::of(want[i])) << n << " " << f << " i " << i;
    }
}

TEST_P(RowKernels, StoreScaledFloat) { check_scaled<float>(k().scale_float, 4); }

TEST_P(RowKernels, StoreScaledDouble) { check_scaled<double>(k().scale_double, 5); }

INSTANTIATE_TEST_SUITE_P(Isa, RowKernels, testing::Values(isa::portable, isa::avx2, isa::avx512),
                         [](const testing::TestParamInfo<isa>& i) {
                           return std::string(zu::detail::isa_name(i.param));
                         });

// Double matrices whose combination meets a product that IEEE arithmetic
// rounds up to DBL_MIN: the rank and leads are those of the steps with an
// unbounded exponent. The last two make DBL_MIN exactly, where the plain
// steps are right.
struct LeastNormalCase {
  const char* name;
  int rows, cols;
  std::vector<double> in;
  int rank;
};
void PrintTo(const LeastNormalCase& c, std::ostream* os) { *os << c.name; }

const LeastNormalCase kLeastNormal[] = {
    {"FirstProductRoundsUp", 2, 2, {0x1.4p-101, 0x1p-122, 0x1p-900, 0x1.9999999999999p-922}, 2},
    {"SecondProductRoundsUp", 2, 2, {0x1p-900, 0x1.9999999999999p-922, 0x1.4p-101, 0x1p-122}, 2},
    {"NegativeProductRoundsDown",
     2,
     2,
     {0x1.4p-101, -0x1p-122, 0x1p-900, -0x1.9999999999999p-922},
     2},
    {"RoundsUpInALongRow",
     2,
     11,
     {0x1.4p-101, 0, 0,        0, 0,        0, 0,
      0,          0, 0x1p-122, 0, 0x1p-900, 0, 0,
      0,          0, 0,        0, 0,        0, 0x1.9999999999999p-922,
      0},
     2},
    {"ExactProductsCancel", 2, 2, {0x1p-511, 0x1p-511, 0x1p-511, 0x1p-511}, 1},
    {"SumLandsOnDblMin", 2, 2, {1, 0x1p-1021, 1, 0x1p-1022}, 2},
};

class LeastNormal : public testing::TestWithParam<LeastNormalCase> {};

TEST_P(LeastNormal, RankAndLeadsOfTheUnboundedSteps) {
  const LeastNormalCase& c = GetParam();
  zu::Matrix<double> a(c.rows, c.cols);
  for (int i = 0; i < c.rows; ++i)
    for (int j = 0; j < c.cols; ++j)
      a(i + 1, j + 1) = c.in[static_cast<std::size_t>(i * c.cols + j)];
  EXPECT_EQ(a.rank(), c.rank);
  const zu::Matrix<double> s = a.step();
  EXPECT_TRUE(s.stepped());
  EXPECT_EQ(s.lead(2) <= c.cols, c.rank == 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, LeastNormal, testing::ValuesIn(kLeastNormal),
                         [](const testing::TestParamInfo<LeastNormalCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
