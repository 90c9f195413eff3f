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

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "detail.h"
#include "fma.h"
#include "lu.h"
#include "product.h"
#include "refine.h"
#include "rounding.h"
#include "solve_exact.h"

namespace zu::detail {

namespace {

constexpr int kMaxSteps = 6;
constexpr double u = 0x1p-53;

struct column_step {
  double correction;  // the largest magnitude of the correction taken
  bool done;
};

// One step on column j of z = zh + zl (n x m blocks), c' that column of
// the balanced right side: the residual, the bound, the proof of each
// element into x (E, n x m, scaled by 2^row_exp[i]), else the correction.
template <class E>
column_step step(const double* a, const double* y, const double* cb, double* zh, double* zl,
                 std::size_t n, std::size_t m, std::size_t j, double eps, const int* row_exp, E* x,
                 double* r, double* w) {
  const double dn = static_cast<double>(n), g2 = (dn + 2) * u / (1 - (dn + 2) * u);
  const double tiny = 4 * (dn + 2) * 0x1p-1074;
  double wmax = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double* row = a + i * n;
    double sh = cb[i * m + j], sl = 0, mag = std::fabs(sh), low = 0, low_mag = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const double v = zh[k * m + j];
      const double p = -row[k] * v;
      const double pe = fma(-row[k], v, -p);
      double t;
      const double s = sh + p;
      const double bb = s - sh;
      t = (sh - (s - bb)) + (p - bb);
      sh = s;
      sl += t + pe;
      mag += std::fabs(p);
      const double q = row[k] * zl[k * m + j];
      low -= q;
      low_mag += std::fabs(q);
    }
    const double res = sh + (sl + low);
    // Dot2's bound over the n + 2 terms, the plain sum of the low parts
    // besides, and the products that may have underflowed.
    const double err = (u * std::fabs(res) + g2 * g2 * (mag + std::fabs(low)) * 1.01) / (1 - u) +
                       dn * u * 1.01 * low_mag + tiny;
    r[i] = res;
    w[i] = (std::fabs(res) + err) * (1 + 4 * u);
    wmax = w[i] > wmax ? w[i] : wmax;
  }
  bool done = std::isfinite(wmax);
  for (std::size_t i = 0; i < n && done; ++i) {
    const double* row = y + i * n;
    double s = 0;
    for (std::size_t k = 0; k < n; ++k) s += std::fabs(row[k]) * w[k];
    const double e = (s * (1 + (dn + 1) * u) + eps * wmax) * 1.01;
    const int sc = row_exp == nullptr ? 0 : row_exp[i];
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
    const double t = l + d;
    const double s = h + t;
    const double bb = s - h;
    l = (h - (s - bb)) + (t - bb);
    h = s;
    top = std::fabs(d) > top ? std::fabs(d) : top;
  }
  return {top, false};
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
      const double v = static_cast<double>(c[i * m + j]);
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
  const double eps = inverse_error(ab, y.get(), n);
  work_vector<std::size_t> open;
  if (std::isfinite(eps)) {
    work_vector<double> r(un), w(un);
    for (std::size_t j = 0; j < m; ++j) {
      if (exact[j] != 0) continue;
      double before = HUGE_VAL;
      bool done = false;
      for (int k = 0; k < kMaxSteps && !done; ++k) {
        const column_step s = step(ab, y.get(), cb.get(), zh.get(), zl.get(), un, m, j, eps,
                                   row_exp, x, r.data(), w.data());
        done = s.done;
        if (!done && !(s.correction < before)) break;
        before = s.correction;
      }
      exact[j] = static_cast<unsigned char>(!done);
    }
  } else {
    for (auto& e : exact) e = 1;
  }
  for (std::size_t j = 0; j < m; ++j)
    if (exact[j] != 0) open.push_back(j);
  if (!open.empty()) solve_exact(a, n, c, m, open.data(), open.size(), x);
}

template void solve_fp(const float*, int, const float*, std::size_t, float*);
template void solve_fp(const double*, int, const double*, std::size_t, double*);

}  // namespace zu::detail
