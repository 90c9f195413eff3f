// Iterative refinement of an inverse (refine.h). Each step forms the
// residual R = I - A X as if in twice double's precision, so that the
// correction X R is right to about the condition number times double's
// rounding of the error it corrects; a well-conditioned X then gains some
// thirty bits per step. A step whose correction is not smaller than the
// previous one's is not taken: beyond the condition where the steps
// converge, X stays as it is. After a step that changed the rounded
// result, a bound on the error left (settled() below) can show that no
// element is near enough to a rounding boundary to change again, which
// spares the step that would only confirm it.
#include "refine.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The largest sum of magnitudes of a row of the n x n block d; NaN when
// an element is not finite.
double row_norm(const double* d, std::size_t n) {
  double m = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0;
    for (std::size_t j = 0; j < n; ++j) sum += std::fabs(d[i * n + j]);
    if (!(sum <= DBL_MAX)) return NAN;
    m = sum > m ? sum : m;
  }
  return m;
}

// Half the distance from a finite y to its nearer neighbour in a format
// whose ulp is `ulp` times the power of two at or below a normal y and
// whose subnormals are `tiny` apart: the largest error that still rounds
// to y (less than that, where y is a power of two, on the side of zero).
double half_gap(double y, double ulp, double tiny) {
  std::uint64_t bits = 0;
  const double m = std::fabs(y);
  std::memcpy(&bits, &m, sizeof bits);
  bits &= 0x7ff0000000000000u;
  double top = 0;
  std::memcpy(&top, &bits, sizeof top);
  const double gap = top * ulp;
  return (gap < tiny ? tiny : m == top ? gap / 2 : gap) / 2;
}

// The numbers of a step that bound the error it leaves (see bound()).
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
// n u |X| |R^|. H is the caller's. The factors 1.01 cover the rounding of
// this bound itself.
double bound(const step_norms& s, std::size_t n) {
  const double u = 0x1p-53, k = static_cast<double>(n) + 2;
  const double e = 2 * u * s.r_max + 4 * k * k * u * u * (1 + s.a * s.x_max);
  const double rx = (s.r + static_cast<double>(n) * e + s.a * u * s.x_max) * 1.01;
  if (!(rx < 0.5)) return NAN;
  const double inverse = s.x * (1 + 2 * u) / (1 - rx);
  return (inverse * (e + rx * s.r_max) + 1.01 * k * u * s.x * s.r_max) * 1.01;
}

// The steps: d = x (I - a x - a lo) (lo null for zero), taken by
// apply(d), which says whether the rounded result changed, until it does
// not, settled(b, dmax) says that no element can change again when each
// is off by at most b plus its own sum's rounding (dmax the correction's
// largest magnitude), the corrections stop shrinking or kMaxSteps have
// been taken.
template <class Apply, class Settled>
void steps(const double* a, double* x, const double* lo, int n, Apply apply, Settled settled) {
  const auto un = static_cast<std::size_t>(n);
  const std::size_t nn = area(n, n);
  // d holds a lo until the residual has used it, then the correction.
  buffer<double> r(nn, kMatrixNoMemory), d(nn, kMatrixNoMemory);
  step_norms norms{NAN, 0, 0, 0, 0};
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
    // Only a step that changed the result pays for the norms; X's are
    // bounded from X + d's, each element moved by at most `size`.
    if (step == 0) norms.a = row_norm(a, un);
    const double n_size = static_cast<double>(n) * size;
    norms.x = (row_norm(x, un) + n_size) * (1 + 0x1p-50);
    norms.x_max = (largest(x, nn) + size) * (1 + 0x1p-50);
    norms.r = row_norm(r.get(), un);
    norms.r_max = largest(r.get(), nn);
    if (settled(bound(norms, un), size)) return;
  }
}

}  // namespace

void refine_for_float(const double* a, double* x, int n) {
  const std::size_t nn = area(n, n);
  auto apply = [&](const double* d) {
    bool changed = false;
    for (std::size_t k = 0; k < nn; ++k) {
      const double y = x[k] + d[k];
      changed = changed || static_cast<float>(y) != static_cast<float>(x[k]);
      x[k] = y;
    }
    return changed;
  };
  // Each element's sum rounds by at most u |x|; x then rounds to the
  // float f where it is nearer f than f's neighbours' midpoints by more
  // than its error.
  auto settled = [&](double b, double) {
    if (!(b <= DBL_MAX)) return false;
    for (std::size_t k = 0; k < nn; ++k) {
      const double f = static_cast<float>(x[k]);
      const double off = std::fabs(x[k] - f) + b + 0x1.02p-53 * std::fabs(x[k]);
      if (!(std::fabs(f) <= FLT_MAX && off < half_gap(f, FLT_EPSILON, 0x1p-149))) return false;
    }
    return true;
  };
  steps(a, x, nullptr, n, apply, settled);
}

void refine_for_double(const double* a, double* x, int n) {
  const std::size_t nn = area(n, n);
  buffer<double> lo(nn, kMatrixNoMemory);
  auto apply = [&](const double* d) {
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
  };
  // The sum is exact but for t's rounding, at most u (|lo| + |d|) with
  // |lo| below u |x|; x is the double nearest x + lo, and so the nearest
  // to the exact value where |lo| and the error leave it inside x's
  // rounding interval.
  auto settled = [&](double b, double dmax) {
    const double u = 0x1p-53;
    const double xm = largest(x, nn);
    const double all = (b + 1.01 * u * (u * xm + dmax)) * 1.01;
    if (!(all <= DBL_MAX)) return false;
    for (std::size_t k = 0; k < nn; ++k)
      if (!(std::fabs(lo[k]) + all < half_gap(x[k], DBL_EPSILON, 0x1p-1074))) return false;
    return true;
  };
  steps(a, x, lo.get(), n, apply, settled);
}

}  // namespace zu::detail
