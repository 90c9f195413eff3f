// Internal to the library's implementation files; not installed.

#ifndef ZUMATRIX_XFLOAT_H
#define ZUMATRIX_XFLOAT_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace zu::detail {

// m * 2^e: double's precision with an exponent that neither overflows nor
// underflows in practice. Finite nonzero values keep 1 <= |m| < 2; zeros,
// infinities and NaNs are m alone with e = 0. Each operation rounds once,
// to nearest even, as the hardware would with an unbounded exponent.
struct xfloat {
  double m = 0;
  std::int64_t e = 0;
};

// Exponents stay far inside int64 (a value below 2^-kFar beside others near
// 1 is flushed to zero, one above 2^kFar to infinity), so that no sum of
// two of them can overflow.
constexpr std::int64_t kFar = std::int64_t{1} << 40;

inline bool finite_nonzero(xfloat a) { return std::isfinite(a.m) && a.m != 0; }

// m * 2^e for any m whose frexp is exact (every double).
inline xfloat xnormal(double m, std::int64_t e) {
  if (!std::isfinite(m) || m == 0) return {m, 0};
  int k = 0;
  const double f = std::frexp(m, &k);
  e += k - 1;
  if (e < -kFar) return {std::copysign(0.0, m), 0};
  if (e > kFar) return {std::copysign(HUGE_VAL, m), 0};
  return {2 * f, e};
}

inline xfloat xof(double x) { return xnormal(x, 0); }

inline xfloat xmul(xfloat a, xfloat b) {
  if (!finite_nonzero(a) || !finite_nonzero(b)) return {a.m * b.m, 0};
  return xnormal(a.m * b.m, a.e + b.e);
}

inline xfloat xdiv(xfloat a, xfloat b) {
  if (!finite_nonzero(a) || !finite_nonzero(b)) return {a.m / b.m, 0};
  return xnormal(a.m / b.m, a.e - b.e);
}

inline xfloat xneg(xfloat a) { return {-a.m, a.e}; }

inline xfloat xadd(xfloat a, xfloat b) {
  if (!std::isfinite(a.m) || !std::isfinite(b.m)) return {a.m + b.m, 0};
  if (a.m == 0) return b.m == 0 ? xfloat{a.m + b.m, 0} : b;
  if (b.m == 0) return a;
  if (a.e < b.e) std::swap(a, b);
  // More than 2^59 below a, b is under half an ulp of a even where a is a
  // power of two that b lowers; nearer, its shifted mantissa is exact.
  if (a.e - b.e > 60) return a;
  return xnormal(a.m + std::ldexp(b.m, static_cast<int>(b.e - a.e)), a.e);
}

// Rounded again to the precision of E (float: 24 bits).
template <class E>
xfloat xround(xfloat a) {
  if constexpr (std::is_same_v<E, float>) {
    if (!finite_nonzero(a)) return a;
    return xnormal(static_cast<double>(static_cast<float>(a.m)), a.e);
  } else {
    return a;
  }
}

// a * 2^s in E, rounded once: below E's normal range to a subnormal or
// zero, above it to an infinity.
template <class E>
E xto(xfloat a, std::int64_t s) {
  if (!finite_nonzero(a)) return static_cast<E>(a.m);
  std::int64_t e = a.e + s;
  e = e < -1100 ? -1100 : e > 1100 ? 1100 : e;
  return static_cast<E>(std::ldexp(a.m, static_cast<int>(e)));
}

// The n elements of v in E, scaled by the power of two that puts the
// largest just below the top of E's range, unless that would take v[lead]
// below the normal range: then v[lead] goes to the bottom of the range and
// the elements left beyond the top saturate at E's largest magnitude. So a
// row whose elements lie further apart than E's whole range keeps its lead.
template <class E>
void xstore(const xfloat* v, int n, int lead, E* out) {
  using limits = std::numeric_limits<E>;
  std::int64_t hi = 0;
  for (int i = 0; i < n; ++i)
    if (finite_nonzero(v[i])) hi = std::max(hi, v[i].e);
  std::int64_t s = limits::max_exponent - 1 - hi;
  if (lead < n && finite_nonzero(v[lead]) && v[lead].e + s < limits::min_exponent - 1)
    s = limits::min_exponent - 1 - v[lead].e;
  for (int i = 0; i < n; ++i) {
    E z = xto<E>(v[i], s);
    if (std::isinf(z) && finite_nonzero(v[i])) z = std::copysign(limits::max(), z);
    out[i] = z == z ? z : limits::quiet_NaN();
  }
}

// canon() of the nrows x ncols stepped rows v, in place, written to out
// with each element rounded into E once (lib/reduce.cpp).
template <class E>
void canon_wide(xfloat* v, E* out, int nrows, int ncols);

}  // namespace zu::detail

#endif  // ZUMATRIX_XFLOAT_H
