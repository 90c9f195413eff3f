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
int fp_rows<float>::finish(int low, int ln, double r0, const float_combined& c,
                           const double* lead) {
  float* a = row(low);
  const auto from = static_cast<std::size_t>(ln) + 1, to = static_cast<std::size_t>(nc);
  const int known = !c.odd && from < to ? ln + 2 : 0;
  // Products of floats are exact in double and so is their sum's rounding,
  // so only the store to float can differ from the unbounded exponent's:
  // an element rounded to zero, to a subnormal or to an infinity, which the
  // flags tell.
  if (!scaled) {
    if (!c.odd || rounds_unbounded(w, c.w_from, to)) return known;
    scaled = true;
  } else if (!c.odd && c.mx >= 0x1p-64 && c.mx <= 0x1p64) {
    set_top(low, exponent_of(c.mx));
    return known;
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
    return known;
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
    return known;
  }
  x.resize(static_cast<std::size_t>(nc));
  x[static_cast<std::size_t>(ln)] = xround<float>(xof(r0));
  for (std::size_t i = from; i < to; ++i)
    x[i] = i < c.w_from ? xof(static_cast<double>(a[i])) : xround<float>(xof(w[i]));
  keep(low, ln);
  return known;
}

// The run of the rows combined with up at column ln, as floatrun.h has it,
// with room for a row's extremes in lead.
template <>
float_run fp_rows<float>::run_of(int up, int ln, double (&lead)[kLeadLanes + 1]) {
  float_run r{d,
              static_cast<std::size_t>(nc),
              static_cast<std::size_t>(ln),
              up_doubles(up, ln + 1),
              static_cast<double>(row(up)[ln]),
              nullptr,
              0,
              w,
              lead,
              finite};
  if (scaled) {
    r.up_top = top_of(up, exponent_of(r.pivot));
    r.tops = tops.data();
  }
  return r;
}

template <>
void fp_rows<float>::run_float(int up, int ln, pass_log& log) {
  double lead[kLeadLanes + 1];
  for (int k = 0; k < log.count(); ++k) {
    // The plain steps are left at a row that stops the run, so the rule
    // for the factors holds until the next stop.
    const float_run r = run_of(up, ln, lead);
    float_stop stop{};
    k += combine_run(r, log.rows() + k, log.count() - k, log.leads() + k, &stop);
    if (k == log.count()) break;
    const int l = finish(log.row(k), ln, stop.r0, stop.c, lead);
    log.set_lead(k, l > 0 ? l : this->lead(log.row(k), ln + 1));
  }
}

template <>
bool fp_rows<float>::plain(int up, int low, int ln) {
  double lead[kLeadLanes + 1];
  const float_run r = run_of(up, ln, lead);
  double fn, fn1;
  const double r0 = run_factors(r, row(low), low, fn, fn1);
  const float_combined c = combine_float(row(low), r.b, w, r.ln + 1, r.nc, fn, fn1, lead);
  int l = 0;
  if (!run_kept(r, low, c, l)) l = finish(low, ln, r0, c, lead);
  if (l > 0) {
    known_row = low;
    known_lead = l;
  }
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
