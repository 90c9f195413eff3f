// Internal: whether a value known to within an error bound rounds to one
// float or double, at the scale of a power of two; how the inverse and the
// solutions prove an element from its floating-point approximation.

#ifndef ZUMATRIX_ROUNDING_H
#define ZUMATRIX_ROUNDING_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace zu::detail {

// 2^e for any e: 0 below the subnormals, an infinity above the range.
inline double power_of_two(int e) {
  if (e > 1023) return std::numeric_limits<double>::infinity();
  if (e < -1074) return 0;
  const std::uint64_t u = e >= -1022 ? static_cast<std::uint64_t>(e + 1023) << 52
                                     : std::uint64_t{1} << (e + 1074);
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

// The exponent of a finite nonzero x: 2^e <= |x| < 2^(e + 1).
inline int binade(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  const int biased = static_cast<int>((u >> 52) & 0x7ff);
  if (biased != 0) return biased - 1023;
  return 63 - __builtin_clzll(u & ((std::uint64_t{1} << 52) - 1)) - 1074;
}

// Whether every real in ([x + lo - e, x + lo + e]) 2^s rounds to the same E,
// to nearest with ties to even and a zero result taken as +0; that E goes
// to out. x, lo and e are doubles (e >= 0 bounding every error of x + lo),
// and the grid of E at the scale 2^s is taken in x's binade, which the
// interval must not leave: the subnormals' grid, overflow and the results
// below half the least subnormal are decided as such. A 2^-50 margin on
// every bound covers the rounding of this test itself.
template <class E>
bool decide(double x, double lo, double e, int s, E& out) {
  using lim = std::numeric_limits<E>;
  constexpr int P = lim::digits, emax = lim::max_exponent - 1;
  constexpr int sub = lim::min_exponent - 1 - (P - 1);
  constexpr double up = 1 + 0x1p-50, down = 1 - 0x1p-50;
  if (!(std::isfinite(x) && std::isfinite(lo) && e >= 0 && e <= lim::max())) return false;
  // Most elements: no scaling, x well inside the normal range, and the
  // interval inside the rounding interval of x's nearest E (half the gap
  // on either side, a quarter below a power of two).
  if (s == 0) {
    const E y = static_cast<E>(x);
    const double m = std::fabs(static_cast<double>(y));
    if (m >= 2 * static_cast<double>(lim::min()) && m <= static_cast<double>(lim::max()) / 2) {
      const int b = binade(m);
      const double gap = power_of_two(b - (P - 1));
      const double half = m == power_of_two(b) ? gap / 4 : gap / 2;
      const double off = (std::fabs(x - static_cast<double>(y)) + std::fabs(lo) + e) * up;
      if (off < half) {
        out = y;
        return true;
      }
    }
  }
  const double hi = (std::fabs(x) + std::fabs(lo) + e) * up;
  if (hi < power_of_two(sub - 1 - s)) {
    out = E(0);
    return true;
  }
  const double low = (std::fabs(x) - std::fabs(lo) - e) * down;
  if (!(low > 0)) return false;
  const double sign = x < 0 ? -1 : 1;
  const double overflow = (2 - power_of_two(-P)) * power_of_two(emax - s);
  if (low >= overflow) {
    out = static_cast<E>(sign * lim::infinity());
    return true;
  }
  const int bx = binade(x);
  if (hi >= overflow || hi >= power_of_two(bx + 1)) return false;
  const int qe = std::max(bx + s - (P - 1), sub);
  if (qe != sub && low < power_of_two(bx)) return false;
  const double q = power_of_two(qe - s);
  if (!(q >= std::numeric_limits<double>::min())) return false;
  // x / q and lo / q are exact (but for a lo far below q's ulp), and so is
  // the difference of t and its nearest integer.
  // Below 2^52, adding and taking away 2^52 rounds t to an integer, ties
  // to even; from there on t is one.
  const double t = std::fabs(x) / q;
  double i = t < 0x1p52 ? (t + 0x1p52) - 0x1p52 : t;
  double f = (t - i) + (x < 0 ? -lo : lo) / q;
  if (f >= 0.5) {
    i += 1;
    f -= 1;
  } else if (f <= -0.5) {
    i -= 1;
    f += 1;
  }
  const double slack = e / q * up + std::fabs(f) * 0x1p-52 + 0x1p-1000;
  if (!(std::fabs(f) + slack < 0.5)) return false;
  out = i == 0 ? E(0) : static_cast<E>(sign * (i * power_of_two(qe)));
  return true;
}

}  // namespace zu::detail

#endif  // ZUMATRIX_ROUNDING_H
