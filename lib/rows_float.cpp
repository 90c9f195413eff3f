// The float combination of the reduction's floating-point rows (rows_fp.h),
// and step(), canon() and rank() of float on them.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "reduce.h"
#include "rows_fp.h"

namespace zu::detail {

namespace {

// The bits of a float's magnitude, and of an infinite float.
constexpr std::uint32_t kMagnitude = 0x7fffffff;
constexpr std::uint32_t kFloatInfBits = 0x7f800000;

inline std::uint32_t magnitude_bits(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u & kMagnitude;
}

// Whether the floats of a new row are what the unbounded exponent gives,
// where w[w_from, to) holds its doubles: the elements in front are not odd
// (rowops.h), and the pivot column's zero or NaN is exact.
bool rounds_unbounded(const double* w, std::size_t w_from, std::size_t to) {
  for (std::size_t i = w_from; i < to; ++i) {
    const double r = w[i];
    const auto v = static_cast<float>(r);
    // Rounded where float has fewer digits (FLT_MIN included: a sum just
    // below it rounds there), or beyond the range.
    const std::uint32_t u = magnitude_bits(v);
    if ((std::fabs(r) < static_cast<double>(FLT_MIN) || u >= kFloatInfBits) && std::isfinite(r) &&
        static_cast<double>(v) != r)
      return false;
  }
  return true;
}

template <>
bool fp_rows<float>::plain(int up, int low, int ln) {
  float* a = row(low);
  const float* b = row(up);
  double fn = b[ln];
  double fn1 = -static_cast<double>(a[ln]);
  // Once the plain steps are left, both factors are scaled by one power of
  // two (exact in double) that brings the new row's largest magnitude near
  // 1, which scales the row and rounds nothing differently: otherwise the
  // magnitudes, which multiply at every combination, would soon call for a
  // rescaling pass.
  // (Float pivots are normal doubles.)
  if (scaled && std::isfinite(fn) && std::isfinite(fn1)) {
    const int ea = exponent_of(fn1), eb = exponent_of(fn);
    const int e = std::max(top_of(low, ea) + eb, top_of(up, eb) + ea);
    const double f = power_of_two(std::clamp(-e, -400, 400));
    fn *= f;
    fn1 *= f;
  }
  // Products of floats are exact in double and so is their sum's rounding,
  // so only the store to float can differ from the unbounded exponent's:
  // an element rounded to zero, to a subnormal or to an infinity, which the
  // flags tell. The pivot column cancels to zero (or a NaN, from operands
  // that are not finite) and is left out of them.
  const double r0 = static_cast<double>(a[ln]) * fn + static_cast<double>(b[ln]) * fn1;
  a[ln] = clean(static_cast<float>(r0));
  const auto from = static_cast<std::size_t>(ln) + 1, to = static_cast<std::size_t>(nc);
  double lead[kLeadLanes + 1];
  float_combined c{0, static_cast<std::uint32_t>(to), 0};
  if (from < to) {
    c = combine_float(a, up_doubles(up, ln + 1), w, from, to, fn, fn1, lead);
  } else {
    std::fill(lead, lead + kLeadLanes + 1, HUGE_VAL);
    lead[0] = 0;
  }
  if (!c.odd && from < to) {
    known_row = low;
    known_lead = ln + 2;
  }
  if (!scaled) {
    if (!c.odd || rounds_unbounded(w, c.w_from, to)) return true;
    scaled = true;
  } else if (!c.odd && c.mx >= 0x1p-64 && c.mx <= 0x1p64) {
    set_top(low, exponent_of(c.mx));
    return true;
  }
  // The new row with an unbounded exponent, to be stored scaled: only where
  // it had to be, until the plain steps are left; from then on also where it
  // drifts far from 1, so that it is seldom needed. Its doubles are in w
  // from c.w_from on; in front of that its floats are the doubles rounded
  // at float's full precision, which scaling by a power of two into the
  // normal range commutes with, and whose magnitudes the combination gave.
  double mx = lead[0], mn = *std::min_element(lead + 1, lead + kLeadLanes + 1);
  if (c.w_from < to) {
    double top = 0, least = HUGE_VAL;
    extent(w, c.w_from, to, top, least);
    mx = std::max(mx, top);
    mn = std::min(mn, least);
  }
  if (mx == 0) {
    set_top(low, 0);
    return true;
  }
  const int hi = std::ilogb(mx), lo = std::ilogb(mn);
  if (hi - lo <= FLT_MAX_EXP - FLT_MIN_EXP) {
    const int s = lo - hi >= FLT_MIN_EXP - 1 ? -hi : FLT_MIN_EXP - 1 - lo;
    if (s != 0) {
      const double f = std::ldexp(1.0, s);
      for (std::size_t i = from; i < c.w_from; ++i)
        a[i] = static_cast<float>(static_cast<double>(a[i]) * f);
      store_scaled(a, w, c.w_from, to, f);
    }
    set_top(low, hi + s);
    return true;
  }
  x.resize(static_cast<std::size_t>(nc));
  x[static_cast<std::size_t>(ln)] = xround<float>(xof(r0));
  for (std::size_t i = from; i < to; ++i)
    x[i] = i < c.w_from ? xof(static_cast<double>(a[i])) : xround<float>(xof(w[i]));
  keep(low, ln);
  return true;
}

}  // namespace

int rank_rows(const float* src, int nrows, int ncols) { return rank_fp(src, nrows, ncols); }

void step_rows(const float* src, float* out, int nrows, int ncols) {
  step_fp(src, out, nrows, ncols);
}

void canon_rows(const float* src, float* out, int nrows, int ncols) {
  canon_fp(src, out, nrows, ncols);
}

}  // namespace zu::detail
