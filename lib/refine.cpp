// Iterative refinement of an inverse (refine.h). Each step forms the
// residual R = I - A X as if in twice double's precision, so that the
// correction X R is right to about the condition number times double's
// rounding of the error it corrects; a well-conditioned X then gains some
// thirty bits per step. A step whose correction is not smaller than the
// previous one's is not taken: beyond the condition where the steps
// converge, X stays as it is.
#include "refine.h"

#include <cmath>
#include <cstddef>

#include "detail.h"
#include "product.h"

namespace zu::detail {

namespace {

constexpr int kMaxSteps = 8;

// The largest magnitude of d's n elements; NaN when one is not finite.
double largest(const double* d, std::size_t n) {
  double m = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double v = std::fabs(d[k]);
    if (!(v <= 0x1.fffffffffffffp1023)) return NAN;
    m = v > m ? v : m;
  }
  return m;
}

// The steps: d = x (I - a x - a lo) (lo null for zero), taken by
// apply(d), which says whether the rounded result changed, until it does
// not, the corrections stop shrinking or kMaxSteps have been taken.
template <class Apply>
void steps(const double* a, double* x, const double* lo, int n, Apply apply) {
  const auto un = static_cast<std::size_t>(n);
  const std::size_t nn = area(n, n);
  // d holds a lo until the residual has used it, then the correction.
  buffer<double> r(nn, kMatrixNoMemory), d(nn, kMatrixNoMemory);
  double before = HUGE_VAL;
  for (int step = 0; step < kMaxSteps; ++step) {
    // a lo needs no more than double: lo is below half an ulp of x.
    if (lo != nullptr && step > 0) product<double>(a, lo, d.get(), un, un, un);
    residual(a, x, lo != nullptr && step > 0 ? d.get() : nullptr, r.get(), un);
    product<double>(x, r.get(), d.get(), un, un, un);
    const double size = largest(d.get(), nn);
    if (!(size < before)) return;
    before = size;
    if (!apply(d.get())) return;
  }
}

}  // namespace

void refine_for_float(const double* a, double* x, int n) {
  const std::size_t nn = area(n, n);
  steps(a, x, nullptr, n, [&](const double* d) {
    bool changed = false;
    for (std::size_t k = 0; k < nn; ++k) {
      const double y = x[k] + d[k];
      changed = changed || static_cast<float>(y) != static_cast<float>(x[k]);
      x[k] = y;
    }
    return changed;
  });
}

void refine_for_double(const double* a, double* x, int n) {
  const std::size_t nn = area(n, n);
  buffer<double> lo(nn, kMatrixNoMemory);
  steps(a, x, lo.get(), n, [&](const double* d) {
    bool changed = false;
    for (std::size_t k = 0; k < nn; ++k) {
      // (x, lo) + d as a double-double, x its sum rounded once.
      const double t = lo[k] + d[k];
      const double s = x[k] + t;
      const double z = s - x[k];
      const double e = (x[k] - (s - z)) + (t - z);
      changed = changed || s != x[k];
      x[k] = s;
      lo[k] = e;
    }
    return changed;
  });
}

}  // namespace zu::detail
