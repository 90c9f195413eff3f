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

std::string name_of(const testing::TestParamInfo<isa>& info) {
  return zu::detail::isa_name(info.param);
}

class LuKernels : public testing::TestWithParam<isa> {
 protected:
  void SetUp() override {
    if (!zu::detail::isa_supported(GetParam()))
      GTEST_SKIP() << "this processor lacks " << zu::detail::isa_name(GetParam());
  }
};

const std::size_t kSizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 70};

std::vector<double> randoms(std::size_t count, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(-2, 2);
  std::vector<double> v(count);
  for (double& x : v) x = dist(gen);
  return v;
}

bool same(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST_P(LuKernels, RowUpdatesAsThePlainLoop) {
  const zu::detail::lu_kernels& k = zu::detail::lu_kernels_for(GetParam());
  for (std::size_t n : kSizes) {
    const std::vector<double> x0 = randoms(n, 1), x1 = randoms(n, 2), x2 = randoms(n, 3),
                              x3 = randoms(n, 4), f = randoms(4, 5);
    std::vector<double> got = randoms(n, 6), want = got;
    k.sub_scaled(got.data(), x0.data(), f[0], n);
    for (std::size_t i = 0; i < n; ++i) want[i] -= f[0] * x0[i];
    EXPECT_TRUE(same(got, want)) << "sub_scaled " << n;
    const double* xs[4] = {x0.data(), x1.data(), x2.data(), x3.data()};
    k.sub_scaled4(got.data(), xs, f.data(), n);
    for (std::size_t i = 0; i < n; ++i)
      want[i] = (((want[i] - f[0] * x0[i]) - f[1] * x1[i]) - f[2] * x2[i]) - f[3] * x3[i];
    EXPECT_TRUE(same(got, want)) << "sub_scaled4 " << n;
  }
}

TEST_P(LuKernels, EliminationAsThePlainLoop) {
  const zu::detail::lu_kernels& k = zu::detail::lu_kernels_for(GetParam());
  for (std::size_t n : kSizes) {
    const std::size_t stride = n + 3;
    for (std::size_t c : {std::size_t{0}, n / 2, n - 1}) {
      // A panel narrower than the block, as the blocked LU has.
      const std::size_t width = std::min(n, c + 1 + (n - c) / 2);
      const std::size_t rows = std::max<std::size_t>(n - 1, 1);
      std::vector<double> got = randoms((rows + 1) * stride, 7 + static_cast<unsigned>(c));
      std::vector<double> want = got;
      k.eliminate(got.data() + stride, rows, c, width, stride);
      const double* u = want.data();
      for (std::size_t r = 1; r <= rows; ++r) {
        double* x = want.data() + r * stride;
        const double m = x[c] / u[c];
        x[c] = m;
        for (std::size_t j = c + 1; j < width; ++j) x[j] -= m * u[j];
      }
      EXPECT_TRUE(same(got, want)) << "eliminate " << n << " column " << c;
    }
  }
}

// Dekker's exact product, apart from the fused multiply-add the library
// uses: p + e == a * b.
void two_product(double a, double b, double& p, double& e) {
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
      for (double& v : lo) v *= 0x1p-60;
      for (const bool with_lo : {false, true}) {
        // Rows from 1 to n - 1 only, where there are three or more: a count
        // that is not a multiple of the tile's, and rows left untouched.
        const std::size_t i0 = n > 2 ? 1 : 0, i1 = n > 2 ? n - 1 : n;
        std::vector<double> got(n * m, 5.0), want(n * m, 5.0);
        double want_max = 0;
        for (std::size_t i = i0; i < i1; ++i)
          for (std::size_t j = 0; j < m; ++j) {
            double s = i == cols[j] ? 1.0 : 0.0, c = with_lo ? -lo[i * m + j] : 0.0;
            for (std::size_t k = 0; k < n; ++k) {
              double p = 0, e = 0;
              two_product(a[i * n + k], x[k * m + j], p, e);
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
