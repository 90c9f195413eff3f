// The solution of A X = C for float and double. With A' = R A C' balanced
// by LU (lu.h) and Y its approximate inverse, A' z = R c and x = C' z.
// Each step takes the residual r = R c - A' z summed in double-double and
// bounds z's error element by element,
//   |A'^-1 r| <= |Y| w + ||A'^-1 - Y|| max(w),   w = |r| + r's error,
// ||A'^-1 - Y|| from Y's rough residual (refine.h); a column whose every
// element that bound proves (rounding.h) is done, the others take the
// correction Y r. Columns the steps cannot prove, and every column where Y
// is too poor for the bound, are solved exactly.
#include "solve_fp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "detail.h"
#include "dispatch.h"
#include "fma.h"
#include "lu.h"
#include "product.h"
#include "refine.h"
#include "rounding.h"
#include "solve_exact.h"
#include "threads.h"

#ifdef ZU_X86_KERNELS
#include "intrinsics.h"
#endif

namespace zu::detail {

namespace {

constexpr int kMaxSteps = 6;
constexpr double u = 0x1p-53;

struct column_step {
  double correction;  // the largest magnitude of the correction taken
  bool done;
};

// Every product a z is split exactly in two by the fused multiply-add,
// so the residual r = c - a z is the sum of 4n + 1 doubles, summed in three
// cascaded error-free sums (SumK with K = 3): off by at most
// (u + 3 g^2) |r| + g^3 sum |terms|, g = 4(n + 1) u / (1 - 4(n + 1) u),
// and 2u |r| more for the last two sums, and by the products that may have
// underflowed. kLanes columns at a time, whose independent chains of
// additions the compiler can put in vector lanes; each element's sum in
// the same order whatever the grouping, so the same bits.
constexpr std::size_t kLanes = 8;

// Row i's sums for `lanes` columns from c0 on; L, the count when known at
// compile time (0 otherwise), lets the compiler unroll the lanes.
template <std::size_t L, class Fma>
inline void deep_lanes(const double* row, const double* cb, const double* zh, const double* zl,
                       std::size_t n, std::size_t stride, std::size_t i, std::size_t c0,
                       std::size_t lanes, std::size_t count, double* r, double* mag, Fma fma_of) {
  const std::size_t w = L != 0 ? L : lanes;
  double s1[kLanes] = {}, s2[kLanes] = {}, s3[kLanes] = {}, t[kLanes] = {};
  for (std::size_t q = 0; q < w; ++q) {
    s1[q] = cb[i * stride + c0 + q];
    t[q] = std::fabs(s1[q]);
  }
  for (std::size_t k = 0; k < n; ++k) {
    const double f = -row[k];
    const double* vh = zh + k * stride + c0;
    const double* vl = zl + k * stride + c0;
    for (std::size_t q = 0; q < w; ++q) {
      const double p = f * vh[q], h = f * vl[q];
      const double terms[4] = {p, fma_of(f, vh[q], -p), h, fma_of(f, vl[q], -h)};
      for (double v : terms) {
        double e1, e2;
        soft::two_sum(s1[q], v, s1[q], e1);
        soft::two_sum(s2[q], e1, s2[q], e2);
        s3[q] += e2;
        t[q] += std::fabs(v);
      }
    }
  }
  // s1 and s2 may all but cancel, leaving s3 the whole: their sum is taken
  // exactly first.
  for (std::size_t q = 0; q < w; ++q) {
    double x1, e1;
    soft::two_sum(s1[q], s2[q], x1, e1);
    r[i * count + c0 + q] = x1 + (e1 + s3[q]);
    mag[i * count + c0 + q] = t[q];
  }
}

template <class Fma>
inline void deep_block_of(const double* a, const double* cb, const double* zh, const double* zl,
                          std::size_t n, std::size_t rows, std::size_t stride, std::size_t count,
                          double* r, double* mag, Fma fma_of) {
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = a + i * n;
    std::size_t c0 = 0;
    for (; c0 + kLanes <= count; c0 += kLanes)
      deep_lanes<kLanes>(row, cb, zh, zl, n, stride, i, c0, kLanes, count, r, mag, fma_of);
    if (c0 < count)
      deep_lanes<0>(row, cb, zh, zl, n, stride, i, c0, count - c0, count, r, mag, fma_of);
  }
}

#ifdef ZU_X86_KERNELS
// The same sums, four columns to a vector: lane by lane the operations of
// deep_lanes(), so the same bits.
#define ZU_DEEP_AVX2 __attribute__((target("avx2,fma")))
struct three_sums {
  __m256d s1, s2, s3, t;
};
ZU_DEEP_AVX2 inline void deep_add(three_sums& v, __m256d x) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d x1 = _mm256_add_pd(v.s1, x), b1 = _mm256_sub_pd(x1, v.s1);
  const __m256d e1 =
      _mm256_add_pd(_mm256_sub_pd(v.s1, _mm256_sub_pd(x1, b1)), _mm256_sub_pd(x, b1));
  v.s1 = x1;
  const __m256d x2 = _mm256_add_pd(v.s2, e1), b2 = _mm256_sub_pd(x2, v.s2);
  const __m256d e2 =
      _mm256_add_pd(_mm256_sub_pd(v.s2, _mm256_sub_pd(x2, b2)), _mm256_sub_pd(e1, b2));
  v.s2 = x2;
  v.s3 = _mm256_add_pd(v.s3, e2);
  v.t = _mm256_add_pd(v.t, _mm256_andnot_pd(sign, x));
}

ZU_DEEP_AVX2 void deep_block_fma(const double* a, const double* cb, const double* zh,
                                 const double* zl, std::size_t n, std::size_t rows,
                                 std::size_t stride, std::size_t count, double* r, double* mag) {
  constexpr std::size_t kWide = 4;
  const auto fma_of = [](double x, double y, double z) { return __builtin_fma(x, y, z); };
  for (std::size_t i = 0; i < rows; ++i) {
    const double* row = a + i * n;
    std::size_t c0 = 0;
    for (; c0 + kWide <= count; c0 += kWide) {
      const __m256d c = _mm256_loadu_pd(cb + i * stride + c0);
      three_sums v{c, _mm256_setzero_pd(), _mm256_setzero_pd(),
                   _mm256_andnot_pd(_mm256_set1_pd(-0.0), c)};
      for (std::size_t k = 0; k < n; ++k) {
        const __m256d f = _mm256_set1_pd(-row[k]);
        const __m256d vh = _mm256_loadu_pd(zh + k * stride + c0);
        const __m256d vl = _mm256_loadu_pd(zl + k * stride + c0);
        const __m256d p = _mm256_mul_pd(f, vh), h = _mm256_mul_pd(f, vl);
        deep_add(v, p);
        deep_add(v, _mm256_fmsub_pd(f, vh, p));
        deep_add(v, h);
        deep_add(v, _mm256_fmsub_pd(f, vl, h));
      }
      const __m256d x1 = _mm256_add_pd(v.s1, v.s2), b1 = _mm256_sub_pd(x1, v.s1);
      const __m256d e1 =
          _mm256_add_pd(_mm256_sub_pd(v.s1, _mm256_sub_pd(x1, b1)), _mm256_sub_pd(v.s2, b1));
      _mm256_storeu_pd(r + i * count + c0, _mm256_add_pd(x1, _mm256_add_pd(e1, v.s3)));
      _mm256_storeu_pd(mag + i * count + c0, v.t);
    }
    if (c0 < count)
      deep_lanes<0>(row, cb, zh, zl, n, stride, i, c0, count - c0, count, r, mag, fma_of);
  }
}
#undef ZU_DEEP_AVX2
#endif

// Rows [i0, i1) of deep_residual(), with the instruction where the machine
// has one (the same bits: both are the exact product's error).
void deep_rows(const double* a, const double* cb, const double* zh, const double* zl, std::size_t n,
               std::size_t stride, std::size_t count, double* r, double* mag, std::size_t i0,
               std::size_t i1) {
  const std::size_t rows = i1 - i0;
  a += i0 * n;
  cb += i0 * stride;
  r += i0 * count;
  mag += i0 * count;
#ifdef ZU_X86_KERNELS
  if (active_isa() != isa::portable) {
    deep_block_fma(a, cb, zh, zl, n, rows, stride, count, r, mag);
    return;
  }
#endif
  deep_block_of(a, cb, zh, zl, n, rows, stride, count, r, mag,
                [](double x, double y, double z) { return fma(x, y, z); });
}

}  // namespace

// Each row's sums are its own: bands of rows on several threads where the
// work is large, the same bits.
void deep_residual(const double* a, const double* cb, const double* zh, const double* zl,
                   std::size_t n, std::size_t stride, std::size_t count, double* r, double* mag) {
  const unsigned parts = n * n * count < (std::size_t{1} << 20)
                             ? 1u
                             : static_cast<unsigned>(std::min<std::size_t>(thread_count(), n / 16));
  if (parts <= 1) {
    deep_rows(a, cb, zh, zl, n, stride, count, r, mag, 0, n);
    return;
  }
  auto band = [&](unsigned t) {
    deep_rows(a, cb, zh, zl, n, stride, count, r, mag, n * t / parts, n * (t + 1) / parts);
  };
  on_threads(parts, band);
}

namespace {

// One step on column j of z = zh + zl (n x m blocks), c' that column of
// the balanced right side: the residual, the bound, the proof of each
// element into x (E, n x m, scaled by 2^(row_exp[i] + col_exp)), else the
// correction.
template <class E>
column_step step(const double* a, const double* y, const double* cb, double* zh, double* zl,
                 std::size_t n, std::size_t m, std::size_t j, double eps, const int* row_exp,
                 int col_exp, E* x, double* r, double* w) {
  const double dn = static_cast<double>(n), nt = 4 * dn + 4, g = nt * u / (1 - nt * u);
  const double tiny = 8 * (dn + 1) * 0x1p-1074;
  double wmax = 0;
  deep_residual(a, cb + j, zh + j, zl + j, n, m, 1, r, w);
  for (std::size_t i = 0; i < n; ++i) {
    const double err =
        (3 * u + 3 * g * g) * std::fabs(r[i]) * 1.01 + g * g * g * w[i] * 1.01 + tiny;
    w[i] = (std::fabs(r[i]) + err) * (1 + 4 * u);
    wmax = w[i] > wmax ? w[i] : wmax;
  }
  bool done = std::isfinite(wmax);
  for (std::size_t i = 0; i < n && done; ++i) {
    const double* row = y + i * n;
    double s = 0;
    for (std::size_t k = 0; k < n; ++k) s += std::fabs(row[k]) * w[k];
    const double e = (s * (1 + (dn + 1) * u) + eps * wmax) * 1.01;
    const int sc = (row_exp == nullptr ? 0 : row_exp[i]) + col_exp;
    done = decide(zh[i * m + j], zl[i * m + j], e, sc, x[i * m + j]);
  }
  if (done) return {0, true};
  double top = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double* row = y + i * n;
    double d = 0;
    for (std::size_t k = 0; k < n; ++k) d += row[k] * r[k];
    double& h = zh[i * m + j];
    double& l = zl[i * m + j];
    soft::two_sum(h, l + d, h, l);
    top = std::fabs(d) > top ? std::fabs(d) : top;
  }
  return {top, false};
}

// Columns of X = A^-1 C proven element by element from approximations:
// for y an approximate inverse with ||a^-1 - y|| <= eps in the row-sum
// norm, cb the n x m block C and zh + zl (n x m, double-double)
// approximations of X, steps of the triple-double residual and the
// correction y r take each column until every element rounds to one E at
// the scale 2^(row_exp[i] + col_exp[j]) (either null for 0), into x.
// Returns the columns not proven; a column whose zh is NaN is not tried.
template <class E>
work_vector<std::size_t> prove_columns(const double* a, const double* y, double eps,
                                       const double* cb, double* zh, double* zl, std::size_t n,
                                       std::size_t m, const int* row_exp, const int* col_exp,
                                       E* x) {
  // The columns are independent: on several threads where there is work
  // enough, each its own share of columns and scratch, the same bits.
  const std::size_t work = n * n * m;
  const unsigned parts = work < (std::size_t{1} << 18)
                             ? 1u
                             : static_cast<unsigned>(std::min<std::size_t>(thread_count(), m));
  work_vector<double> scratch(2 * n * parts);
  work_vector<unsigned char> proven(m, 0);
  auto part = [&](unsigned t) {
    double* r = scratch.data() + 2 * n * t;
    double* w = r + n;
    for (std::size_t j = m * t / parts; j < m * (t + 1) / parts; ++j) {
      bool done = false;
      if (std::isfinite(eps)) {
        const int sc = col_exp == nullptr ? 0 : col_exp[j];
        double before = HUGE_VAL;
        for (int k = 0; k < kMaxSteps && !done; ++k) {
          const column_step s = step(a, y, cb, zh, zl, n, m, j, eps, row_exp, sc, x, r, w);
          done = s.done;
          if (!done && !(s.correction < before)) break;
          before = s.correction;
        }
      }
      proven[j] = static_cast<unsigned char>(done);
    }
  };
  if (parts == 1)
    part(0);
  else
    on_threads(parts, part);
  work_vector<std::size_t> open;
  for (std::size_t j = 0; j < m; ++j)
    if (proven[j] == 0) open.push_back(j);
  return open;
}

}  // namespace

template <class E>
void solve_fp(const E* a, int n, const E* c, std::size_t m, E* x) {
  const auto un = static_cast<std::size_t>(n);
  const std::size_t nn = area(n, n), nm = un * m;
  lu f(n);
  buffer<double> y(nn, kMatrixNoMemory);
  {
    buffer<int> perm(un, kMatrixNoMemory);
    f.factor(a);
    f.inverse(y.get(), perm.get());
  }
  const int* row_exp = f.inverse_rows();  // x = 2^row_exp z
  const int* col_exp = f.inverse_cols();  // c' = 2^col_exp c
  buffer<double> cb(nm, kMatrixNoMemory), zh(nm, kMatrixNoMemory), zl(nm, kMatrixNoMemory);
  work_vector<unsigned char> exact(m, 0);
  bool finite = f.finite();
  for (std::size_t i = 0; i < un; ++i)
    for (std::size_t j = 0; j < m; ++j) {
      const auto v = static_cast<double>(c[i * m + j]);
      const double s = col_exp == nullptr ? v : std::ldexp(v, col_exp[i]);
      cb[i * m + j] = s;
      finite &= std::isfinite(v);
      // A scaled element that left double's normal range takes its column
      // to the exact solution.
      exact[j] |= static_cast<unsigned char>(
          v != 0 && !(std::fabs(s) >= DBL_MIN && s <= DBL_MAX && s >= -DBL_MAX));
    }
  product<double>(y.get(), cb.get(), zh.get(), un, un, m);
  if (!finite) {
    // No exact solution: LU's values, rounded.
    for (std::size_t i = 0; i < un; ++i)
      for (std::size_t j = 0; j < m; ++j) {
        const double v = zh[i * m + j];
        x[i * m + j] = clean(static_cast<E>(row_exp == nullptr ? v : std::ldexp(v, row_exp[i])));
      }
    return;
  }
  const double* ab = f.rebalance(a);
  // Columns already bound for the exact solution are proven no further.
  const double eps = inverse_error(ab, y.get(), n);
  for (std::size_t j = 0; j < m; ++j)
    if (exact[j] != 0)
      for (std::size_t i = 0; i < un; ++i) zh[i * m + j] = NAN;
  const work_vector<std::size_t> open =
      prove_columns(ab, y.get(), eps, cb.get(), zh.get(), zl.get(), un, m, row_exp, nullptr, x);
  if (!open.empty()) solve_exact(a, n, c, m, open.data(), open.size(), x);
}

template void solve_fp(const float*, int, const float*, std::size_t, float*);
template void solve_fp(const double*, int, const double*, std::size_t, double*);

}  // namespace zu::detail
