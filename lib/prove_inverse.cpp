// The inverse's columns that the refinement's norm-wise bound left open,
// proven element by element. For z = zh + zl approximating column j of
// A^-1 and r = e_j - A z (residual(), summed as if in twice double's
// precision), the error is A^-1 r, so that with w = |r| + r's error and
// ||A^-1 - X|| <= eps,
//   |A^-1 r| <= |X| w + eps max(w),
// each element's bound following its own row of |X| rather than the norm
// of the whole. The products (|A| |z| for r's error, |X| w, the correction
// X r) go through the product kernel, all open columns at once.
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "detail.h"
#include "product.h"
#include "refine.h"
#include "rounding.h"

namespace zu::detail {

namespace {

constexpr int kMaxSteps = 6;
constexpr double u = 0x1p-53;

// |v| elementwise into to, count of them.
void magnitudes(const double* v, std::size_t count, double* to) {
  for (std::size_t k = 0; k < count; ++k) to[k] = std::fabs(v[k]);
}

}  // namespace

template <class E>
work_vector<std::size_t> prove_inverse(const double* a, const double* x, const double* lo0, int n,
                                       double eps, const std::size_t* cols, std::size_t count,
                                       const int* row_exp, const int* col_exp, E* out, double* fh,
                                       double* fl) {
  const auto un = static_cast<std::size_t>(n);
  const std::size_t nn = area(n, n);
  const double dn = static_cast<double>(n), k2 = 4 * (dn + 2) * (dn + 2) * u * u;
  const double grow = 1 + 2 * (dn + 1) * u, tiny = 4 * (dn + 2) * 0x1p-1074;
  work_vector<std::size_t> open(cols, cols + count);
  if (!(eps <= DBL_MAX)) {
    for (std::size_t i = 0; i < un; ++i)
      for (std::size_t q = 0; q < count; ++q) {
        fh[i * count + q] = x[i * un + cols[q]];
        fl[i * count + q] = 0;
      }
    return open;
  }
  buffer<double> abs_a(nn, kMatrixNoMemory), abs_x(nn, kMatrixNoMemory);
  magnitudes(a, nn, abs_a.get());
  magnitudes(x, nn, abs_x.get());
  const std::size_t most = un * count;
  buffer<double> zh(most, kMatrixNoMemory), zl(most, kMatrixNoMemory), lo(most, kMatrixNoMemory),
      r(most, kMatrixNoMemory), p(most, kMatrixNoMemory), t(most, kMatrixNoMemory);
  work_vector<double> top(count), wmax(count);
  for (std::size_t i = 0; i < un; ++i)
    for (std::size_t q = 0; q < count; ++q) {
      zh[i * count + q] = x[i * un + cols[q]];
      zl[i * count + q] = lo0 == nullptr ? 0 : lo0[i * un + cols[q]];
    }
  work_vector<double> before(count, HUGE_VAL);
  work_vector<std::size_t> failed;
  for (int step = 0; step < kMaxSteps && !open.empty(); ++step) {
    const std::size_t m = open.size();
    const bool with_lo = step > 0 || lo0 != nullptr;
    if (with_lo) product<double>(a, zl.get(), lo.get(), un, un, m);
    residual({a, zh.get(), with_lo ? lo.get() : nullptr, r.get(), un, m, open.data()});
    magnitudes(zh.get(), un * m, t.get());
    product<double>(abs_a.get(), t.get(), p.get(), un, un, m);
    for (std::size_t q = 0; q < m; ++q) wmax[q] = 0;
    for (std::size_t i = 0; i < un; ++i)
      for (std::size_t q = 0; q < m; ++q) {
        const std::size_t k = i * m + q;
        const double l = with_lo ? std::fabs(lo[k]) : 0;
        const double err = 2 * u * std::fabs(r[k]) + k2 * (1 + p[k] * grow + l) * 1.01 +
                           dn * u * u * p[k] * 1.01 + tiny;
        t[k] = (std::fabs(r[k]) + err) * (1 + 4 * u);
        wmax[q] = t[k] > wmax[q] ? t[k] : wmax[q];
      }
    product<double>(abs_x.get(), t.get(), p.get(), un, un, m);
    work_vector<unsigned char> stays(m, 0);
    for (std::size_t i = 0; i < un; ++i)
      for (std::size_t q = 0; q < m; ++q) {
        if (stays[q] != 0) continue;
        const std::size_t k = i * m + q, j = open[q];
        const double e = (p[k] * grow + eps * wmax[q]) * 1.01;
        const int s = (row_exp == nullptr ? 0 : row_exp[i]) + (col_exp == nullptr ? 0 : col_exp[j]);
        stays[q] = static_cast<unsigned char>(!decide(zh[k], zl[k], e, s, out[i * un + j]));
      }
    // The correction for the columns still open, then those columns alone
    // packed to the front for the next step.
    product<double>(x, r.get(), p.get(), un, un, m);
    for (std::size_t q = 0; q < m; ++q) top[q] = 0;
    for (std::size_t i = 0; i < un; ++i)
      for (std::size_t q = 0; q < m; ++q) {
        const std::size_t k = i * m + q;
        const double d = p[k], h = zh[k], s = h + (zl[k] + d), bb = s - h;
        zl[k] = (h - (s - bb)) + ((zl[k] + d) - bb);
        zh[k] = s;
        top[q] = std::fabs(d) > top[q] ? std::fabs(d) : top[q];
      }
    // A column whose correction stops shrinking is left to the exact
    // solution; the others still open are packed to the front, row by
    // row so that no element is overwritten before it is read.
    work_vector<std::size_t> keep;
    for (std::size_t q = 0; q < m; ++q) {
      if (stays[q] == 0) continue;
      if (top[q] < before[q]) {
        keep.push_back(q);
        continue;
      }
      for (std::size_t i = 0; i < un; ++i) {
        fh[i * count + failed.size()] = zh[i * m + q];
        fl[i * count + failed.size()] = zl[i * m + q];
      }
      failed.push_back(open[q]);
    }
    const std::size_t w = keep.size();
    for (std::size_t i = 0; i < un; ++i)
      for (std::size_t c = 0; c < w; ++c) {
        zh[i * w + c] = zh[i * m + keep[c]];
        zl[i * w + c] = zl[i * m + keep[c]];
      }
    for (std::size_t c = 0; c < w; ++c) {
      before[c] = top[keep[c]];
      open[c] = open[keep[c]];
    }
    open.resize(w);
  }
  for (std::size_t q = 0; q < open.size(); ++q) {
    for (std::size_t i = 0; i < un; ++i) {
      fh[i * count + failed.size()] = zh[i * open.size() + q];
      fl[i * count + failed.size()] = zl[i * open.size() + q];
    }
    failed.push_back(open[q]);
  }
  return failed;
}

template work_vector<std::size_t> prove_inverse(const double*, const double*, const double*, int,
                                                double, const std::size_t*, std::size_t, const int*,
                                                const int*, float*, double*, double*);
template work_vector<std::size_t> prove_inverse(const double*, const double*, const double*, int,
                                                double, const std::size_t*, std::size_t, const int*,
                                                const int*, double*, double*, double*);

}  // namespace zu::detail
