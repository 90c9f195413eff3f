// Internal to the library's implementation files; not installed.
//
// The fused multiply-add of the product: a * b + c rounded once. The C
// library's fma() is not trusted: some runtimes compute it as a rounded
// product and a second rounded sum. Where the target has the instruction it
// is used; elsewhere the software forms below give the same bits.

#ifndef ZUMATRIX_FMA_H
#define ZUMATRIX_FMA_H

#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__FMA__) || defined(__aarch64__) || defined(__s390x__)
#define ZU_FMA_HARDWARE 1
#endif

// The error-free transformations below are exact only if every product
// and sum is rounded by itself.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif

namespace zu::detail {

namespace soft {

inline std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

inline double from_bits(std::uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

inline bool finite(double x) { return (bits(x) & 0x7ff0000000000000u) != 0x7ff0000000000000u; }

// 2^k for -1022 <= k <= 1023.
inline double pow2(int k) { return from_bits(static_cast<std::uint64_t>(k + 1023) << 52); }

// x * 2^k in steps that each keep a normal factor; exact unless the result
// leaves the normal range, and then rounded once, by the last step.
inline double scale(double x, int k) {
  for (; k > 1000; k -= 1000) x *= pow2(1000);
  for (; k < -1000; k += 1000) x *= pow2(-1000);
  return x * pow2(k);
}

// The exponent of a finite nonzero x: 2^e <= |x| < 2^(e + 1).
inline int exponent(double x) {
  const int biased = static_cast<int>((bits(x) >> 52) & 0x7ff);
  if (biased != 0) return biased - 1023;
  return static_cast<int>((bits(x * pow2(64)) >> 52) & 0x7ff) - 1023 - 64;
}

// s + e == a + b exactly, s the rounded sum (Knuth).
inline void two_sum(double a, double b, double& s, double& e) {
  s = a + b;
  const double bb = s - a;
  e = (a - (s - bb)) + (b - bb);
}

// p + e == a * b exactly, for |a|, |b| in [1, 2) (Dekker, Veltkamp split).
inline void two_prod(double a, double b, double& p, double& e) {
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  p = a * b;
  const double ta = kSplit * a, tb = kSplit * b;
  const double ah = ta - (ta - a), al = a - ah;
  const double bh = tb - (tb - b), bl = b - bh;
  e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// s rounded to odd given the error e of s: kept when exact, otherwise the
// neighbour of the two around s + e whose last bit is 1.
inline double odd(double s, double e) {
  if (e == 0 || (bits(s) & 1u) != 0) return s;
  return from_bits((e > 0) == (s > 0) ? bits(s) + 1 : bits(s) - 1);
}

}  // namespace soft

// a * b + c rounded once to float: the product is exact in double, and the
// sum rounded to odd in double rounds to float as the exact sum would.
inline float soft_fma(float a, float b, float c) {
  const double p = static_cast<double>(a) * static_cast<double>(b);
  const double z = c;
  if (!soft::finite(p) || !soft::finite(z)) return static_cast<float>(p + z);
  double s, e;
  soft::two_sum(p, z, s, e);
  return static_cast<float>(soft::odd(s, e));
}

// a * b + c rounded once to double (Boldo and Melquiond: an exact product,
// the sum of its two parts and c with the smaller part rounded to odd). The
// operands are scaled so that no step leaves the normal range; a result
// below it is rounded to the subnormal grid from the exact residue.
inline double soft_fma(double a, double b, double c) {
  using namespace soft;
  if (!finite(a) || !finite(b) || a == 0 || b == 0) return a * b + c;
  if (!finite(c)) return c;
  if (c == 0) return a * b;
  const int ea = exponent(a), eb = exponent(b), ec = exponent(c);
  const int ep = ea + eb;
  // Terms more than 2^200 apart: the smaller one decides no more than the
  // direction of rounding, and a stand-in of its sign does as well.
  if (ep < ec - 200) return c;
  const int s_exp = ep > ec ? ep : ec;
  const double cs = ec < ep - 200 ? (c > 0 ? pow2(-400) : -pow2(-400)) : scale(c, -s_exp);
  double uh, ul;
  two_prod(scale(a, -ea), scale(b, -eb), uh, ul);
  uh = scale(uh, ep - s_exp);
  ul = scale(ul, ep - s_exp);
  double th, tl, vl, ve;
  two_sum(cs, uh, th, tl);
  two_sum(tl, ul, vl, ve);
  const double v = odd(vl, ve);
  double r, re;
  two_sum(th, v, r, re);
  const double result = scale(r, s_exp);
  if (result > std::numeric_limits<double>::min() || result < -std::numeric_limits<double>::min() ||
      !finite(result))
    return result;
  // Below the normal range the grid is 2^-1074: t holds r in units of it,
  // and re (or, when it is 0, the evenness of t) settles a tie.
  if (s_exp + 1074 < -5) return r < 0 ? -0.0 : 0.0;
  const double t = scale(r < 0 ? -r : r, s_exp + 1074);
  const double tie_up = r < 0 ? -re : re;
  auto n = static_cast<double>(static_cast<std::int64_t>(t));
  const double d = t - n;
  if (d > 0.5 || (d == 0.5 && (tie_up > 0 || (tie_up == 0 && (static_cast<std::int64_t>(n) & 1)))))
    n += 1;
  const double m = n * std::numeric_limits<double>::denorm_min();
  return r < 0 ? -m : m;
}

// The product's term: the instruction where the target has one (the
// compiler's builtin becomes it), the software form elsewhere.
inline float fma(float a, float b, float c) {
#ifdef ZU_FMA_HARDWARE
  return __builtin_fmaf(a, b, c);
#else
  return soft_fma(a, b, c);
#endif
}

inline double fma(double a, double b, double c) {
#ifdef ZU_FMA_HARDWARE
  return __builtin_fma(a, b, c);
#else
  return soft_fma(a, b, c);
#endif
}

}  // namespace zu::detail

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

#endif  // ZUMATRIX_FMA_H
