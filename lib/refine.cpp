// Iterative refinement of an inverse (refine.h). Each step forms the
// residual R = I - A X as if in twice double's precision, so that the
// correction X R is right to about the condition number times double's
// rounding of the error it corrects; a well-conditioned X then gains some
// thirty bits per step. A step whose correction is not smaller than the
// previous one's is not taken: beyond the condition where the steps
// converge, X stays as it is. After a step that changed the rounded
// result, a bound on the error left (bound() below) can show that no
// element of a column is near enough to a rounding boundary to change
// again; the further steps take only the other columns, and none is taken
// once every column is closed.
#include "refine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "detail.h"
#include "product.h"
#include "rounding.h"

namespace zu::detail {

namespace {

constexpr int kMaxSteps = 8;

// The largest float inverse checked from the rough residual first: beyond
// it the bound leaves most columns open, and the check costs more than it
// spares.
constexpr int kRoughMax = 300;

// The largest magnitude of an element and the largest sum of magnitudes
// of a row of the row-major block d of n rows and m columns, both NaN when
// an element is not finite. Four sums to a row, which the bounds' margins
// cover as well as one.
struct magnitudes {
  double top, rows;
};
magnitudes measure(const double* d, std::size_t n, std::size_t m) {
  magnitudes g{0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const double* row = d + i * m;
    // Named rather than an array, which GCC keeps in memory.
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0, t0 = 0, t1 = 0, t2 = 0, t3 = 0;
    std::size_t j = 0;
    for (; j + 4 <= m; j += 4) {
      const double v0 = std::fabs(row[j]), v1 = std::fabs(row[j + 1]);
      const double v2 = std::fabs(row[j + 2]), v3 = std::fabs(row[j + 3]);
      s0 += v0;
      s1 += v1;
      s2 += v2;
      s3 += v3;
      t0 = v0 > t0 ? v0 : t0;
      t1 = v1 > t1 ? v1 : t1;
      t2 = v2 > t2 ? v2 : t2;
      t3 = v3 > t3 ? v3 : t3;
    }
    for (; j < m; ++j) {
      const double v = std::fabs(row[j]);
      s0 += v;
      t0 = v > t0 ? v : t0;
    }
    const double sum = (s0 + s1) + (s2 + s3);
    if (!(sum <= DBL_MAX)) return {NAN, NAN};
    const double top = std::fmax(std::fmax(t0, t1), std::fmax(t2, t3));
    g.rows = sum > g.rows ? sum : g.rows;
    g.top = top > g.top ? top : g.top;
  }
  return g;
}

// The numbers of a step that bound the error it leaves (see bound()): r
// bounds the row sums of R^ in the columns the step took plus those of
// I - A X in the others, r_max is |R^|'s largest in the columns taken.
struct step_norms {
  double a, x, x_max, r, r_max;
};

// A bound on every element of the error A^-1 - X' left by a step from X
// (as a double-double X + lo with |lo| at most u |X|, u = 2^-53) to
// X' = X + X R^, R^ the computed residual, before X' is rounded; NaN or
// infinity where none follows. With R = I - A X exactly and E = R - R^,
//   I - A X' = E + (I - A X) R^ - A (Z + H),
// Z the rounding of the product X R^ and H that of the sum, so that
//   |A^-1 - X'| <= |A^-1| (|E| + |I - A X| |R^|) + |Z| + |H|,
// with ||A^-1|| <= ||X|| / (1 - ||I - A X||) in the row-sum norm. |E| is the
// compensated dot product's error, u |R^| + (n + 2)^2 u^2 (1 + |A| |X|),
// doubled for the plain product of A lo in the residual; |Z| is at most
// n u |X| |R^|. H is the caller's. Column j of the error needs column j of
// R^ and E and the norm of all of I - A X, so that the bound holds in the
// columns the step took. The factors 1.01 cover the rounding of this
// bound itself.
double bound(const step_norms& s, std::size_t n, double& inverse) {
  const double u = 0x1p-53, k = static_cast<double>(n) + 2;
  const double e = 2 * u * s.r_max + 4 * k * k * u * u * (1 + s.a * s.x_max);
  const double rx = (s.r + static_cast<double>(n) * e + s.a * u * s.x_max) * 1.01;
  if (!(rx < 0.5)) return NAN;
  inverse = s.x * (1 + 2 * u) / (1 - rx);
  return (inverse * (e + rx * s.r_max) + 1.01 * k * u * s.x * s.r_max) * 1.01;
}

// The columns still open, those with an element the bounds have not yet
// shown to be final, and what is known of the others.
struct open_columns {
  // Every one of n columns open, none corrected yet.
  explicit open_columns(std::size_t n)
      : cols(n, kMatrixNoMemory), m(n), before(n, kMatrixNoMemory) {
    for (std::size_t j = 0; j < n; ++j) {
      cols[j] = j;
      before[j] = HUGE_VAL;
    }
  }
  buffer<std::size_t> cols;  // the open columns in increasing order, m of them
  std::size_t m;
  buffer<double> before;  // each column's largest correction in the step that last took it
  double err = 0;         // a bound on the error of every element of a closed column
  double norm = NAN;      // a bound on ||A^-1|| from the last step that had one
  double last = NAN;      // a bound on the error of every element the last step took
};

// R = I - A X from rough_residual() is off by at most u / (1 - u) times
// each element's sum of partial magnitudes, and by n times the smallest
// subnormal where a sum underflows, which bounds |R| by Rb, into rb (g
// scratch of n x n, top each column's largest). Returns rho, a bound on
// Rb's largest row sum, NaN or infinity where it has none.
double residual_bound(const double* a, const double* x, std::size_t n, double* rb, double* g,
                      double* top) {
  rough_residual({a, x, nullptr, rb, n, n, nullptr}, g);
  const double u = 0x1p-53, dn = static_cast<double>(n), grow = 1 + 2 * (dn + 2) * u;
  const double tiny = dn * 0x1p-1074;
  double rho = 0;
  for (std::size_t j = 0; j < n; ++j) top[j] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double row = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t k = i * n + j;
      const double b = (std::fabs(rb[k]) + u / (1 - u) * grow * g[k] + tiny) * (1 + 4 * u);
      rb[k] = b;
      row += b;
      top[j] = b > top[j] ? b : top[j];
    }
    if (!(row <= DBL_MAX)) return NAN;
    rho = row > rho ? row : rho;
  }
  return rho * grow;
}

// Before any step, the columns of x (n x n, an approximate inverse of a)
// whose every element already rounds to the float nearest the inverse's
// are closed in o. With Rb from residual_bound(), ||.|| the row-sum norm
// and rho = ||Rb|| < 1,
//   |A^-1 - X| = |A^-1 R| <= |X| Rb + ||A^-1 - X|| max_k Rb(k, j),
//   ||A^-1 - X|| <= ||X|| rho / (1 - rho),
// |X| Rb formed by the product, which rounds a sum of positive terms by
// at most n u of it. The factors 1.01 cover the rounding of these bounds.
void close_rough(const double* a, const double* x, std::size_t n, open_columns& o, float* out) {
  const std::size_t nn = n * n;
  buffer<double> rb(nn, kMatrixNoMemory), g(nn, kMatrixNoMemory), xr(nn, kMatrixNoMemory),
      top(n, kMatrixNoMemory);
  buffer<unsigned char> stays(n, kMatrixNoMemory);
  const double u = 0x1p-53, dn = static_cast<double>(n), grow = 1 + 2 * (dn + 2) * u;
  const double tiny = dn * 0x1p-1074;
  const double rho = residual_bound(a, x, n, rb.get(), g.get(), top.get());
  if (!(rho < 0.5)) return;
  for (std::size_t k = 0; k < nn; ++k) g[k] = std::fabs(x[k]);
  product<double>(g.get(), rb.get(), xr.get(), n, n, n);
  const double far = measure(x, n, n).rows * grow / (1 - rho) * rho * 1.01;
  double far_top = 0;
  for (std::size_t j = 0; j < n; ++j) far_top = top[j] > far_top ? top[j] : far_top;
  // Every element's bound below is at most err.
  const double err = (measure(xr.get(), n, n).top * grow + tiny + far * far_top) * 1.01;
  if (!(err <= DBL_MAX)) return;
  for (std::size_t j = 0; j < n; ++j) stays[j] = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t k = i * n + j;
      const double b = (xr[k] * grow + tiny + far * top[j]) * 1.01;
      stays[j] |= static_cast<unsigned char>(!decide(x[k], 0, b, 0, out[k]));
    }
  std::size_t left = 0;
  for (std::size_t j = 0; j < n; ++j)
    if (stays[j]) o.cols[left++] = j;
  o.m = left;
  o.err = err;
}

// The m open columns of the row-major block s (n columns) into the n x m
// block to.
const double* gather(const double* s, const open_columns& o, std::size_t n, double* to) {
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < o.m; ++j) to[i * o.m + j] = s[i * n + o.cols[j]];
  return to;
}

// The steps: d = x (I - a x - a lo) (lo null for zero) in the open
// columns, taken by apply(d, o), until every column is closed, the
// corrections stop shrinking or kMaxSteps have been taken. After a step that changed the
// result, settles(b, dmax, xmax) gives a test of element k, whether it is
// final when off by at most b plus its own sum's rounding (dmax the
// correction's largest magnitude, xmax x's), and error(b, dmax, xmax) a
// bound on the error of such an element; a column is closed when all its elements are final. A
// closed column keeps its elements: column j of the residual, and so of the correction, depends on
// column j of x alone. The residual's row sums in the closed columns are at most their count times
// ||A|| err, each element the row of A times that column's error.
template <class Apply, class Settles, class Error>
void steps(const double* a, double* x, const double* lo, int n, open_columns& o, Apply apply,
           Settles settles, Error error) {
  const auto un = static_cast<std::size_t>(n);
  const std::size_t nn = area(n, n);
  // d holds a lo until the residual has used it, then the correction; xs
  // and ls the open columns of x and lo, taken at the first step that
  // leaves some closed, with room for as many columns as it has open (no
  // later step has more); top each open column's largest correction, and
  // whether it is still open.
  buffer<double> r(nn, kMatrixNoMemory), d(nn, kMatrixNoMemory), top(un, kMatrixNoMemory);
  buffer<double> xs, ls;
  buffer<unsigned char> stays(un, kMatrixNoMemory);
  step_norms norms{NAN, 0, 0, 0, 0};
  for (int step = 0; step < kMaxSteps; ++step) {
    const std::size_t m = o.m;
    const bool all = m == un;
    const bool with_lo = lo != nullptr && step > 0;
    const double* xo = all ? x : gather(x, o, un, xs.take(un * m, kMatrixNoMemory));
    // a lo needs no more than double: lo is below half an ulp of x.
    if (with_lo)
      product<double>(a, all ? lo : gather(lo, o, un, ls.take(un * m, kMatrixNoMemory)), d.get(),
                      un, un, m);
    residual({a, xo, with_lo ? d.get() : nullptr, r.get(), un, m, all ? nullptr : o.cols.get()});
    product<double>(x, r.get(), d.get(), un, un, m);
    bool finite = true;
    for (std::size_t j = 0; j < m; ++j) top[j] = 0;
    for (std::size_t i = 0; i < un; ++i)
      for (std::size_t j = 0; j < m; ++j) {
        const double v = std::fabs(d[i * m + j]);
        finite &= v <= DBL_MAX;
        top[j] = v > top[j] ? v : top[j];
      }
    if (!finite) return;
    double size = 0, before = 0;
    for (std::size_t j = 0; j < m; ++j) {
      const double p = o.before[o.cols[j]];
      before = p > before ? p : before;
      size = top[j] > size ? top[j] : size;
      o.before[o.cols[j]] = top[j];
    }
    if (!(size < before)) return;
    apply(d.get(), o);
    // X's norms are bounded from X + d's, each element moved by at most
    // `size`. A step that left the rounded result as it was still narrows
    // the bound, and so is checked as well.
    if (step == 0) norms.a = measure(a, un, un).rows;
    const double n_size = static_cast<double>(n) * size;
    const magnitudes xg = measure(x, un, un), rg = measure(r.get(), un, m);
    norms.x = (xg.rows + n_size) * (1 + 0x1p-50);
    norms.x_max = (xg.top + size) * (1 + 0x1p-50);
    const double rest = static_cast<double>(un - m) * norms.a * o.err * (1 + 0x1p-50);
    norms.r = (rg.rows + rest) * (1 + 0x1p-50);
    norms.r_max = rg.top;
    const double b = bound(norms, un, o.norm);
    o.last = NAN;
    if (!(b <= DBL_MAX)) continue;
    o.last = error(b, size, xg.top);
    const auto ok = settles(b, size, xg.top);
    for (std::size_t j = 0; j < m; ++j) stays[j] = 0;
    for (std::size_t i = 0; i < un; ++i)
      for (std::size_t j = 0; j < m; ++j)
        stays[j] |= static_cast<unsigned char>(!ok(i * un + o.cols[j]));
    std::size_t left = 0;
    for (std::size_t j = 0; j < m; ++j)
      if (stays[j]) o.cols[left++] = o.cols[j];
    if (left < m) {
      const double e = error(b, size, xg.top);
      o.err = e <= o.err ? o.err : e;
    }
    o.m = left;
    if (left == 0) return;
    // Once the correction is below the bound, which further steps cannot
    // bring under its floor, the open columns are left to the element-wise
    // proof.
    if (size <= o.last) return;
  }
}

// A bound on ||A^-1 - x|| in the row-sum norm once the steps are done:
// n times the largest bound of an element, and for a double-double x that
// of the low part left out, below u |x|.
double error_norm(const open_columns& o, const double* x, std::size_t n) {
  const double e = o.m == 0 ? o.err : std::isnan(o.last) ? NAN : std::max(o.err, o.last);
  const double top = measure(x, n, n).top;
  return (static_cast<double>(n) * (e + 0x1p-52 * top)) * 1.01;
}

}  // namespace

double inverse_error(const double* a, const double* x, int n) {
  const auto un = static_cast<std::size_t>(n);
  const std::size_t nn = area(n, n);
  buffer<double> rb(nn, kMatrixNoMemory), g(nn, kMatrixNoMemory), top(un, kMatrixNoMemory);
  const double rho = residual_bound(a, x, un, rb.get(), g.get(), top.get());
  if (!(rho < 0.5)) return NAN;
  const double grow = 1 + 2 * (static_cast<double>(n) + 2) * 0x1p-53;
  return measure(x, un, un).rows * grow / (1 - rho) * rho * 1.01;
}

refined refine_for_float(const double* a, double* x, int n, float* out) {
  const auto un = static_cast<std::size_t>(n);
  auto apply = [&](const double* d, const open_columns& o) {
    for (std::size_t i = 0; i < un; ++i)
      for (std::size_t j = 0; j < o.m; ++j) x[i * un + o.cols[j]] += d[i * o.m + j];
  };
  // Each element's sum rounds by at most u |x|.
  auto settles = [&](double b, double, double) {
    return [x, b, out](std::size_t k) {
      return decide(x[k], 0, b + 0x1.02p-53 * std::fabs(x[k]), 0, out[k]);
    };
  };
  auto error = [&](double b, double, double xmax) { return (b + 0x1.02p-53 * xmax) * 1.01; };
  open_columns o(un);
  if (n <= kRoughMax) close_rough(a, x, un, o, out);
  if (o.m > 0) steps(a, x, nullptr, n, o, apply, settles, error);
  return {{o.cols.get(), o.cols.get() + o.m}, o.norm, error_norm(o, x, un)};
}

refined refine_for_double(const double* a, double* x, double* lo, int n, const int* row_exp,
                          const int* col_exp, double* out) {
  const auto un = static_cast<std::size_t>(n);
  auto apply = [&](const double* d, const open_columns& o) {
    for (std::size_t i = 0; i < un; ++i)
      for (std::size_t j = 0; j < o.m; ++j) {
        // (x, lo) + d as a double-double, x its sum rounded once.
        const std::size_t k = i * un + o.cols[j];
        const double t = lo[k] + d[i * o.m + j];
        const double s = x[k] + t;
        const double z = s - x[k];
        const double e = (x[k] - (s - z)) + (t - z);
        x[k] = s;
        lo[k] = e;
      }
  };
  // The sum is exact but for t's rounding, at most u (|lo| + |d|) with
  // |lo| below u |x|, so that x + lo is off by at most `off`.
  const double u = 0x1p-53;
  auto off = [&](double b, double dmax, double xmax) {
    return (b + 1.01 * u * (u * xmax + dmax)) * 1.01;
  };
  auto settles = [&](double b, double dmax, double xmax) {
    const double e = off(b, dmax, xmax);
    const double* l = lo;
    return [=](std::size_t k) {
      const int s = row_exp == nullptr ? 0 : row_exp[k / un] + col_exp[k % un];
      return decide(x[k], l[k], e, s, out[k]);
    };
  };
  open_columns o(un);
  steps(a, x, lo, n, o, apply, settles, off);
  return {{o.cols.get(), o.cols.get() + o.m}, o.norm, error_norm(o, x, un)};
}

}  // namespace zu::detail
