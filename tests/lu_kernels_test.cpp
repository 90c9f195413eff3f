// Each variant of LU's row loops and of the refinement's residual against
// a plain loop written here, bit for bit, at sizes on both sides of every
// vector and tile width; a variant this processor lacks is skipped.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dispatch.h"
#include "refine.h"
#include "rowops.h"

namespace {

using zu::detail::isa;

// The returned text becomes the last part of each test's name, so isa_name() must give distinct
// names of letters, digits and underscores only, or googletest refuses the instantiation.
std::string name_of(const testing::TestParamInfo<isa>& info) {
  return zu::detail::isa_name(info.param);
}

class LuKernels : public testing::TestWithParam<isa> {
 protected:
  // A skip in SetUp() keeps the test body from running at all, so no kernel with instructions this
  // processor lacks is ever called.
  void SetUp() override {
    if (!zu::detail::isa_supported(GetParam()))
      GTEST_SKIP() << "this processor lacks " << zu::detail::isa_name(GetParam());
  }
};

// Zero is left out on purpose of the loops below: they index n - 1 and n / 2 with unsigned
// arithmetic, which needs n of at least 1.
const std::size_t kSizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 70};

// Values lie in [-2, 2) and depend on the seed alone, so a failure repeats. Another standard
// library may draw other numbers from the same seed, which does no harm: both sides of each
// comparison start from the same data.
std::vector<double> randoms(std::size_t count, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(-2, 2);
  std::vector<double> v(count);
  for (double& x : v) x = dist(gen);
  return v;
}

// The bytes are compared rather than the values, so 0.0 and -0.0 differ, while NaNs with the same
// bits agree. With == a panel holding a NaN could never match.
bool same(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The panels of the blocked LU: narrower than their rows and the stride,
// with ties and NaNs among the candidates for a pivot, and a zero column.
TEST_P(LuKernels, PanelAsThePlainLoop) {
  const zu::detail::lu_kernels& k = zu::detail::lu_kernels_for(GetParam());
  // Each width is at most rows, so every column has a diagonal element: 1 row gives 1 / 2 + 1 = 1,
  // and 7 rows give the widths 1, 4, 7 and 7.
  for (std::size_t rows : kSizes)
    for (const std::size_t width :
         {std::size_t{1}, rows / 2 + 1, std::min<std::size_t>(rows, 16), rows}) {
      const std::size_t stride = rows + 5;
      std::vector<double> got = randoms(rows * stride, 20 + static_cast<unsigned>(rows + width));
      // Equal candidates in rows 0, 3, 6 and so on: unless a larger element is drawn, the first of
      // them must become the pivot.
      for (std::size_t r = 0; r < rows; r += 3) got[r * stride] = 1.5;
      if (rows > 4) got[4 * stride + 1] = NAN;
      // Subtracting finite multiples of a zero leaves this column zero until its turn. The pivot
      // is then 0, the panel counts as not regular, and 0 / 0 puts NaNs into the multipliers,
      // which the kernel has to reproduce too.
      if (width > 2)
        for (std::size_t r = 0; r < rows; ++r) got[r * stride + 2] = 0;
      std::vector<double> want = got;
      std::vector<int> got_piv(width), want_piv(width);
      std::vector<double> col(rows + 8), f(rows);
      const bool got_regular =
          k.panel(got.data(), rows, width, stride, got_piv.data(), col.data(), f.data());
      bool want_regular = true;
      for (std::size_t c = 0; c < width; ++c) {
        // The strict comparison keeps the first of equal candidates and never picks a NaN from a
        // lower row. A NaN already on the diagonal stays the pivot, since nothing compares greater
        // than it.
        std::size_t p = c;
        double best = std::fabs(want[c * stride + c]);
        for (std::size_t r = c + 1; r < rows; ++r)
          if (std::fabs(want[r * stride + c]) > best) {
            best = std::fabs(want[r * stride + c]);
            p = r;
          }
        // This is false for a zero and for a NaN pivot alike. The elimination goes on regardless,
        // so the kernel may not stop early at such a column.
        want_regular = want_regular && best > 0;
        want_piv[c] = static_cast<int>(p);
        // The swap starts at column 0, so the multipliers stored by earlier steps move with their
        // rows. It ends at width: the elements from there to the stride stay in place, and
        // comparing the whole buffer shows a kernel that touches them.
        for (std::size_t j = 0; j < width; ++j)
          std::swap(want[c * stride + j], want[p * stride + j]);
        const double* u = want.data() + c * stride;
        for (std::size_t r = c + 1; r < rows; ++r) {
          double* x = want.data() + r * stride;
          // The multiplier is a true quotient. Multiplying by the reciprocal of the pivot rounds
          // twice and could differ in the last bit, which same() would report.
          const double m = x[c] / u[c];
          x[c] = m;
          for (std::size_t j = c + 1; j < width; ++j) x[j] -= m * u[j];
        }
      }
      EXPECT_TRUE(same(got, want)) << "panel " << rows << " x " << width;
      EXPECT_EQ(got_piv, want_piv) << rows << " x " << width;
      EXPECT_EQ(got_regular, want_regular) << rows << " x " << width;
    }
}

TEST_P(LuKernels, LowerSolveAsThePlainLoop) {
  const zu::detail::lu_kernels& k = zu::detail::lu_kernels_for(GetParam());
  for (std::size_t width : kSizes)
    for (const std::size_t count :
         {std::size_t{1}, std::size_t{5}, std::size_t{16}, std::size_t{17}}) {
      // The triangle takes columns 0 to count - 1 and the right-hand sides the width columns after
      // it, with two spare ones at the end. For count 5 and width 3 the stride is 10, columns 5 to
      // 7 are solved, and the others must come back unchanged.
      const std::size_t stride = width + count + 2;
      const std::vector<double> l = randoms(count * stride, 30);
      std::vector<double> got = randoms(count * stride, 31), want = got;
      k.lower(l.data(), got.data() + count, count, width, stride);
      // Row i needs the finished rows 0 to i - 1, hence the order from the top. The diagonal of l
      // is never read, because it stands for ones, and so nothing is divided.
      for (std::size_t i = 1; i < count; ++i)
        for (std::size_t q = 0; q < i; ++q)
          for (std::size_t j = 0; j < width; ++j)
            want[i * stride + count + j] -= l[i * stride + q] * want[q * stride + count + j];
      EXPECT_TRUE(same(got, want)) << "lower " << count << " x " << width;
    }
}

// The inverse's blocks: the unit lower triangle's inverse from the
// identity, each element's terms from the rows above only as far as they
// reach (an infinite multiplier shows a term taken beyond), and the upper
// triangle's solve with its divisions.
TEST_P(LuKernels, InverseBlocksAsThePlainLoops) {
  const zu::detail::lu_kernels& k = zu::detail::lu_kernels_for(GetParam());
  for (std::size_t count : {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{9},
                            std::size_t{17}, std::size_t{64}}) {
    const std::size_t stride = count + 3;
    std::vector<double> l = randoms(count * stride, 50);
    // Row 1 of the inverse ends at column 1. A term taken from it at column 2 or beyond would be
    // infinity times zero, a NaN in row 5 where the plain loop has none.
    if (count > 5) l[5 * stride + 1] = INFINITY;
    std::vector<double> got(count * stride, 0.0);
    for (std::size_t i = 0; i < count; ++i) got[i * stride + i] = 1;
    std::vector<double> want = got;
    k.diagonal(l.data(), got.data(), count, stride);
    for (std::size_t i = 1; i < count; ++i)
      for (std::size_t q = 0; q < i; ++q)
        for (std::size_t j = 0; j <= q; ++j)
          want[i * stride + j] -= l[i * stride + q] * want[q * stride + j];
    EXPECT_TRUE(same(got, want)) << "diagonal " << count;
    for (std::size_t width : kSizes) {
      // The triangle and the right-hand sides share one stride, so it must hold the wider of the
      // two: count columns of u or width columns of y.
      const std::size_t wide = std::max(width, count) + 2;
      const std::vector<double> u = randoms(count * wide, 51);
      std::vector<double> y = randoms(count * wide, 52), plain = y;
      k.upper(u.data(), y.data(), count, width, wide);
      // The test comes before the decrement, so the body sees count - 1 down to 0 and the unsigned
      // index does not wrap inside it. Each row is divided by its diagonal element only after the
      // rows below it have been subtracted.
      for (std::size_t i = count; i-- > 0;) {
        for (std::size_t q = i + 1; q < count; ++q)
          for (std::size_t j = 0; j < width; ++j)
            plain[i * wide + j] -= u[i * wide + q] * plain[q * wide + j];
        for (std::size_t j = 0; j < width; ++j) plain[i * wide + j] /= u[i * wide + i];
      }
      EXPECT_TRUE(same(y, plain)) << "upper " << count << " x " << width;
    }
  }
}

// The kernels copy n elements to double and return whether all of them were finite. One bad
// element at the start, middle or end must turn the answer to false; the copy itself is then not
// examined.
TEST_P(LuKernels, WidenTellsEveryNonFiniteElement) {
  const zu::detail::lu_kernels& k = zu::detail::lu_kernels_for(GetParam());
  for (std::size_t n : kSizes) {
    const std::vector<double> d = randoms(n, 40);
    const std::vector<float> fl(d.begin(), d.end());
    std::vector<double> a(n);
    EXPECT_TRUE(k.widen_double(d.data(), a.data(), n));
    EXPECT_TRUE(a == d) << n;
    EXPECT_TRUE(k.widen_float(fl.data(), a.data(), n));
    EXPECT_TRUE(std::equal(a.begin(), a.end(), fl.begin())) << n;
    for (const double bad : {double(INFINITY), -double(INFINITY), double(NAN)})
      for (const std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
        std::vector<double> dd = d;
        std::vector<float> ff = fl;
        dd[at] = bad;
        ff[at] = static_cast<float>(bad);
        EXPECT_FALSE(k.widen_double(dd.data(), a.data(), n)) << n << " at " << at;
        EXPECT_FALSE(k.widen_float(ff.data(), a.data(), n)) << n << " at " << at;
      }
  }
}

// Dekker's exact product, apart from the fused multiply-add the library
// uses: p + e == a * b.
void two_product(double a, double b, double& p, double& e) {
  // Multiplying by 2^27 + 1 splits a double into two halves short enough that their products are
  // exact. For a = 1 + 2^-30, ca rounds to 2^27 + 1 + 2^-3, which gives ah = 1 and al = 2^-30. The
  // steps must not be simplified algebraically: al would vanish.
  const double split = 0x1p27 + 1;
  p = a * b;
  const double ca = split * a, cb = split * b;
  const double ah = ca - (ca - a), al = a - ah;
  const double bh = cb - (cb - b), bl = b - bh;
  e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// Every column, or about two in three of them (m columns of x, lo and r,
// each the column cols[j] of the identity).
TEST_P(LuKernels, ResidualAsThePlainLoop) {
  const zu::detail::residual_fn f = zu::detail::residual_kernel(GetParam());
  for (std::size_t n : kSizes)
    for (const bool some : {false, true}) {
      std::vector<std::size_t> cols;
      for (std::size_t j = 0; j < n; ++j)
        if (!some || j % 3 != 1) cols.push_back(j);
      const std::size_t m = cols.size();
      const std::vector<double> a = randoms(n * n, 11), x = randoms(n * m, 12);
      std::vector<double> lo = randoms(n * m, 13);
      // Scaled to below 2^-59, lo has the size of a rounding correction to x.
      for (double& v : lo) v *= 0x1p-60;
      for (const bool with_lo : {false, true}) {
        // Rows from 1 to n - 1 only, where there are three or more: a count
        // that is not a multiple of the tile's, and rows left untouched.
        const std::size_t i0 = n > 2 ? 1 : 0, i1 = n > 2 ? n - 1 : n;
        std::vector<double> got(n * m, 5.0), want(n * m, 5.0);
        double want_max = 0;
        for (std::size_t i = i0; i < i1; ++i)
          for (std::size_t j = 0; j < m; ++j) {
            // The correction starts from -lo of this very element: lo is subtracted once from the
            // result and is not multiplied by a.
            double s = i == cols[j] ? 1.0 : 0.0, c = with_lo ? -lo[i * m + j] : 0.0;
            for (std::size_t k = 0; k < n; ++k) {
              double p = 0, e = 0;
              two_product(a[i * n + k], x[k * m + j], p, e);
              // t is the rounded difference, and z serves to recover exactly what that rounding
              // lost. c gathers this loss and the product's error e, so s + c is about as good as
              // a sum in twice the precision.
              const double t = s - p;
              const double z = t - s;
              c += ((s - (t - z)) - (p + z)) - e;
              s = t;
            }
            want[i * m + j] = s + c;
            want_max = std::fmax(want_max, std::fabs(s + c));
          }
        const zu::detail::residual_job job{
            a.data(), x.data(), with_lo ? lo.data() : nullptr, got.data(),
            n,        m,        some ? cols.data() : nullptr};
        // The kernel returns the largest magnitude among the rows i0 to i1 - 1 only. The rows
        // outside must still hold the 5.0 they were filled with.
        const double got_max = f(job, i0, i1);
        EXPECT_TRUE(same(got, want))
            << "residual " << n << " x " << m << (with_lo ? " with lo" : "");
        EXPECT_EQ(got_max, want_max) << n << " x " << m;
      }
    }
}

// The processor's fused multiply-add, where it has one.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("fma"))) double fused(double a, double b, double c) {
  return __builtin_fma(a, b, c);
}
// Must be true before fused() is called: that function is compiled for FMA whatever the rest of
// the file is built for, and would stop with an illegal instruction on a processor without it.
bool has_fused() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
}
#elif defined(__aarch64__) || defined(__s390x__)
double fused(double a, double b, double c) { return __builtin_fma(a, b, c); }
bool has_fused() { return true; }
#else
double fused(double, double, double) { return 0; }
bool has_fused() { return false; }
#endif

// The rough residual: one fused multiply-add a term and the running sum
// of the partial sums' magnitudes, over the same shapes.
TEST_P(LuKernels, RoughResidualAsThePlainLoop) {
  // SetUp() is not enough here, because the portable variant may run on a processor where the
  // reference loop has no fused() to use.
  if (!has_fused()) GTEST_SKIP() << "no fused multiply-add to compare with";
  const zu::detail::rough_fn f = zu::detail::rough_kernel(GetParam());
  for (std::size_t n : kSizes)
    for (const bool some : {false, true}) {
      std::vector<std::size_t> cols;
      for (std::size_t j = 0; j < n; ++j)
        if (!some || j % 3 != 1) cols.push_back(j);
      const std::size_t m = cols.size();
      const std::vector<double> a = randoms(n * n, 21), x = randoms(n * m, 22);
      const std::size_t i0 = n > 2 ? 1 : 0, i1 = n > 2 ? n - 1 : n;
      std::vector<double> got(n * m, 5.0), want(n * m, 5.0), got_sums(n * m, 5.0),
          want_sums(n * m, 5.0);
      for (std::size_t i = i0; i < i1; ++i)
        for (std::size_t j = 0; j < m; ++j) {
          double s = i == cols[j] ? 1.0 : 0.0, e = 0;
          for (std::size_t k = 0; k < n; ++k) {
            // Each term is rounded once, and the magnitude is added after the term, so the
            // starting 1 or 0 is not counted. With a row (1, 1) and a column (0.5, 0.25) on the
            // diagonal, s goes 1, 0.5, 0.25 and e ends at 0.75.
            s = fused(-a[i * n + k], x[k * m + j], s);
            e += std::fabs(s);
          }
          want[i * m + j] = s;
          want_sums[i * m + j] = e;
        }
      const zu::detail::residual_job job{
          a.data(), x.data(), nullptr, got.data(), n, m, some ? cols.data() : nullptr};
      f(job, got_sums.data(), i0, i1);
      EXPECT_TRUE(same(got, want)) << "rough residual " << n << " x " << m;
      EXPECT_TRUE(same(got_sums, want_sums)) << "rough sums " << n << " x " << m;
    }
}

INSTANTIATE_TEST_SUITE_P(Isas, LuKernels, testing::Values(isa::portable, isa::avx2, isa::avx512),
                         name_of);

}  // namespace
