// Internal: the common case of the float reduction's combination, shared by
// its row policy (rows_float.cpp) and the row loops (rowops*.cpp), which run
// it over every row that one upper row is combined with. Where a row leaves
// the common case, the loop stops there and the policy finishes that row.
// The rule for the factors and for a row's size is the policy's
// (rows_fp.h); it is written here once so that both use the same bits.

#ifndef ZUMATRIX_FLOATRUN_H
#define ZUMATRIX_FLOATRUN_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "detail.h"
#include "rowops.h"

#if defined(__GNUC__) || defined(__clang__)
#define ZU_RUN_INLINE __attribute__((always_inline)) inline
#else
#define ZU_RUN_INLINE inline
#endif

namespace zu::detail {

// A hint to bring p's cache line in; nothing where the compiler has no
// such builtin.
ZU_RUN_INLINE void fetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  static_cast<void>(p);
#endif
}

// ilogb() and ldexp(1, e) by the bits, without a call: for normal
// doubles and for e in double's normal range.
inline int exponent_of(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return static_cast<int>((u >> 52) & 0x7ff) - 1023;
}
inline double power_of_two(int e) {
  const std::uint64_t u = static_cast<std::uint64_t>(e + 1023) << 52;
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

// A row's size not yet known: it is taken to be its pivot's.
inline constexpr int kUnknownTop = INT_MIN;

// One upper row and the rows combined with it at column ln.
struct float_run {
  float* d;  // the rows, nc floats apart
  std::size_t nc;
  std::size_t ln;   // the pivot column; the loop takes [ln + 1, nc)
  const double* b;  // the upper row as doubles, from ln + 1 on
  double pivot;     // the upper row's element at ln
  int* tops;        // once the plain steps are left, each row's size; else null
  int up_top;       // the upper row's size, where tops is given
  double* w;        // room for one row of doubles
  double* lead;     // room for kLeadLanes + 1 doubles
  // Whether every row and the pivot are finite, as they stay in a
  // reduction of finite rows (products of floats and powers of two up to
  // 2^400 are finite in double, and a row is stored scaled to fit), so that
  // no combination can give a NaN.
  bool finite;
};

// Where a run stopped: that row's combination, and its pivot column's
// new element before it was stored.
struct float_stop {
  float_combined c;
  double r0;
};

// The factors of row `low` (a) with the upper row, and the pivot column's
// new element, which is stored. Once the plain steps are left, both factors
// are scaled by one power of two (exact in double) that brings the new
// row's largest magnitude near 1, which scales the row and rounds nothing
// differently: otherwise the magnitudes, which multiply at every
// combination, would soon call for a rescaling pass. Float pivots are
// normal doubles. In the pivot column the products cancel to zero, or to a
// NaN from operands that are not finite.
ZU_RUN_INLINE double run_factors(const float_run& r, float* a, int low, double& fn, double& fn1) {
  fn = r.pivot;
  fn1 = -static_cast<double>(a[r.ln]);
  if (r.tops != nullptr && std::isfinite(fn) && std::isfinite(fn1)) {
    const int ea = exponent_of(fn1), eb = exponent_of(fn);
    const int t = r.tops[low];
    const int e = std::max((t == kUnknownTop ? ea : t) + eb, r.up_top + ea);
    const double f = power_of_two(std::clamp(-e, -400, 400));
    fn *= f;
    fn1 *= f;
  }
  const double r0 = static_cast<double>(a[r.ln]) * fn + r.pivot * fn1;
  a[r.ln] = clean(static_cast<float>(r0));
  return r0;
}

// Whether row `low`'s combination c is the common case, which needs nothing
// more than its lead (the column after the pivot's, as no element is zero)
// and, once the plain steps are left, its size: no element odd, and then a
// largest magnitude not far from 1.
ZU_RUN_INLINE bool run_kept(const float_run& r, int low, const float_combined& c, int& lead) {
  if (c.odd != 0) return false;
  if (r.tops != nullptr) {
    if (!(c.mx >= 0x1p-64 && c.mx <= 0x1p64)) return false;
    r.tops[low] = exponent_of(c.mx);
  }
  lead = static_cast<int>(r.ln) + 2;
  return true;
}

// Row `low` of the run, and its factors: run_factors() for it, with the
// first elements of the row after it fetched while it is combined.
ZU_RUN_INLINE float* run_start(const float_run& r, int low, int after, double& fn, double& fn1,
                               double& r0) {
  const float* next = r.d + static_cast<std::size_t>(after) * r.nc + r.ln;
  fetch(next);
  fetch(next + 16);
  float* a = r.d + static_cast<std::size_t>(low) * r.nc;
  r0 = run_factors(r, a, low, fn, fn1);
  return a;
}

}  // namespace zu::detail

#endif  // ZUMATRIX_FLOATRUN_H
