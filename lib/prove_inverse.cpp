// The inverse's columns that the refinement's norm-wise bound left open,
// proven element by element. For z = zh + zl approximating column j of
// A^-1 and r = e_j - A z, the error is A^-1 r, so that with w = |r| + r's
// error and ||A^-1 - X|| <= eps,
//   |A^-1 r| <= |X| w + eps max(w),
// each element's bound following its own row of |X| rather than the norm
// of the whole. The residual is first the double-double one (residual()),
// whose error bound grows with n^2; the columns it cannot settle take the
// triple-double one (deep_residual()), whose bound leaves only the
// elements within a hair of a boundary. The products (|A| |z| for r's
// error, |X| w, the correction X r) go through the product kernel, all
// open columns at once.
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "detail.h"
#include "fma.h"
#include "product.h"
#include "refine.h"
#include "rounding.h"
#include "solve_fp.h"

namespace zu::detail {

namespace {

constexpr int kMaxSteps = 6;
constexpr double u = 0x1p-53;

// |v| elementwise into to, count of them.
void magnitudes(const double* v, std::size_t count, double* to) {
  for (std::size_t k = 0; k < count; ++k) to[k] = std::fabs(v[k]);
}

// What the steps share: A, X and their magnitudes, the scales, the result.
template <class E>
struct prover {
  const double *a, *x, *abs_a, *abs_x;
  std::size_t n;
  double eps;
  const int *row_exp, *col_exp;
  E* out;
};

// Columns not proven, and their approximations column by column.
struct unproven {
  work_vector<std::size_t> cols;
  work_vector<double> h, l;
  void add(std::size_t j, const double* zh, const double* zl, std::size_t stride, std::size_t n) {
    cols.push_back(j);
    for (std::size_t i = 0; i < n; ++i) {
      h.push_back(zh[i * stride]);
      l.push_back(zl[i * stride]);
    }
  }
};

// Steps on the columns `open` of A^-1 from zh + zl (n x open.size()), the
// residual double-double or (deep) triple-double, until each column is
// proven or its correction stops shrinking; the proven ones written to
// out, the others returned.
template <class E>
unproven steps(const prover<E>& s, bool deep, work_vector<std::size_t> open, double* zh,
               double* zl) {
  const std::size_t n = s.n, count = open.size(), most = n * count;
  const double dn = static_cast<double>(n), k2 = 4 * (dn + 2) * (dn + 2) * u * u;
  const double nt = 4 * dn + 4, g = nt * u / (1 - nt * u);
  const double grow = 1 + 2 * (dn + 1) * u, tiny = 8 * (dn + 2) * 0x1p-1074;
  buffer<double> lo(most, kMatrixNoMemory), r(most, kMatrixNoMemory), p(most, kMatrixNoMemory),
      t(most, kMatrixNoMemory), cb;
  work_vector<double> top(count), wmax(count), emax(count), before(count, HUGE_VAL);
  unproven left;
  work_vector<unsigned char> stays(count);
  for (int step = 0; step < kMaxSteps && !open.empty(); ++step) {
    const std::size_t m = open.size();
    if (deep) {
      double* c = cb.take(most, kMatrixNoMemory);
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t q = 0; q < m; ++q) c[i * m + q] = i == open[q] ? 1 : 0;
      deep_residual(s.a, c, zh, zl, n, m, m, r.get(), p.get());
    } else {
      product<double>(s.a, zl, lo.get(), n, n, m);
      residual({s.a, zh, lo.get(), r.get(), n, m, open.data()});
      magnitudes(zh, n * m, t.get());
      product<double>(s.abs_a, t.get(), p.get(), n, n, m);
    }
    for (std::size_t q = 0; q < m; ++q) wmax[q] = 0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t q = 0; q < m; ++q) {
        const std::size_t k = i * m + q;
        const double v = std::fabs(r[k]);
        // The triple-double sum's bound (solve_fp.cpp), or the compensated
        // dot product's with the plain product of A zl besides.
        const double err = deep ? (3 * u + 3 * g * g) * v * 1.01 + g * g * g * p[k] * 1.01 + tiny
                                : 2 * u * v + k2 * (1 + p[k] * grow + std::fabs(lo[k])) * 1.01 +
                                      dn * u * u * p[k] * 1.01 + tiny;
        t[k] = (v + err) * (1 + 4 * u);
        wmax[q] = t[k] > wmax[q] ? t[k] : wmax[q];
      }
    product<double>(s.abs_x, t.get(), p.get(), n, n, m);
    for (std::size_t q = 0; q < m; ++q) stays[q] = 0, emax[q] = 0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t q = 0; q < m; ++q) {
        const std::size_t k = i * m + q, j = open[q];
        const double e = (p[k] * grow + s.eps * wmax[q]) * 1.01;
        emax[q] = e > emax[q] ? e : emax[q];
        if (stays[q] != 0) continue;
        const int sc =
            (s.row_exp == nullptr ? 0 : s.row_exp[i]) + (s.col_exp == nullptr ? 0 : s.col_exp[j]);
        stays[q] = static_cast<unsigned char>(!decide(zh[k], zl[k], e, sc, s.out[i * n + j]));
      }
    product<double>(s.x, r.get(), p.get(), n, n, m);
    for (std::size_t q = 0; q < m; ++q) top[q] = 0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t q = 0; q < m; ++q) {
        const std::size_t k = i * m + q;
        const double d = p[k];
        soft::two_sum(zh[k], zl[k] + d, zh[k], zl[k]);
        top[q] = std::fabs(d) > top[q] ? std::fabs(d) : top[q];
      }
    // A column whose correction stops shrinking is given up; the others
    // still open are packed to the front, row by row so that no element is
    // overwritten before it is read.
    work_vector<std::size_t> keep;
    for (std::size_t q = 0; q < m; ++q) {
      if (stays[q] == 0) continue;
      // A correction below the bound cannot bring the bound down: the
      // residual's error is what is left of it.
      if (top[q] < before[q] && top[q] > emax[q] && step + 1 < kMaxSteps)
        keep.push_back(q);
      else
        left.add(open[q], zh + q, zl + q, m, n);
    }
    const std::size_t w = keep.size();
    for (std::size_t i = 0; i < n; ++i)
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
  return left;
}

}  // namespace

template <class E>
work_vector<std::size_t> prove_inverse(const double* a, const double* x, const double* lo, int n,
                                       double eps, const std::size_t* cols, std::size_t count,
                                       const int* row_exp, const int* col_exp, E* out) {
  const auto un = static_cast<std::size_t>(n);
  const std::size_t nn = area(n, n);
  work_vector<std::size_t> open(cols, cols + count);
  if (!(eps <= DBL_MAX)) return open;
  buffer<double> abs_a(nn, kMatrixNoMemory), abs_x(nn, kMatrixNoMemory);
  magnitudes(a, nn, abs_a.get());
  magnitudes(x, nn, abs_x.get());
  const prover<E> s{a, x, abs_a.get(), abs_x.get(), un, eps, row_exp, col_exp, out};
  buffer<double> zh(un * count, kMatrixNoMemory), zl(un * count, kMatrixNoMemory);
  for (std::size_t i = 0; i < un; ++i)
    for (std::size_t q = 0; q < count; ++q) {
      zh[i * count + q] = x[i * un + cols[q]];
      zl[i * count + q] = lo == nullptr ? 0 : lo[i * un + cols[q]];
    }
  const unproven first = steps(s, false, open, zh.get(), zl.get());
  const std::size_t g = first.cols.size();
  if (g == 0) return {};
  for (std::size_t q = 0; q < g; ++q)
    for (std::size_t i = 0; i < un; ++i) {
      zh[i * g + q] = first.h[q * un + i];
      zl[i * g + q] = first.l[q * un + i];
    }
  return steps(s, true, first.cols, zh.get(), zl.get()).cols;
}

template work_vector<std::size_t> prove_inverse(const double*, const double*, const double*, int,
                                                double, const std::size_t*, std::size_t, const int*,
                                                const int*, float*);
template work_vector<std::size_t> prove_inverse(const double*, const double*, const double*, int,
                                                double, const std::size_t*, std::size_t, const int*,
                                                const int*, double*);

}  // namespace zu::detail
