// The double combination of the reduction's floating-point rows
// (rows_fp.h), and step(), canon() and rank() of double on them.
#include <cfloat>
#include <cmath>

#include "reduce.h"
#include "rows_fp.h"

namespace zu::detail {

namespace {

template <>
bool fp_rows<double>::checked(const double* a, const double* b, int ln, double fn, double fn1,
                              std::size_t w_from) const {
  // A product of finite nonzero factors is the unbounded exponent's where
  // it is normal, and at or below DBL_MIN (rounded at a subnormal's
  // precision, or up to DBL_MIN itself) where it equals the product rounded
  // to 53 bits, which the factors brought into the normal range give.
  auto exact = [](double f, double y, double p) {
    if (!(std::isfinite(f) && std::isfinite(y) && y != 0 && f != 0)) return true;
    const double ap = std::fabs(p);
    if (ap > DBL_MIN) return ap <= DBL_MAX;
    const int ef = std::ilogb(f), ey = std::ilogb(y);
    return std::ldexp(f, -ef) * std::ldexp(y, -ey) == std::ldexp(p, -(ef + ey));
  };
  // The pivot column, then from w_from on: in between a holds elements that
  // are not odd, already combined.
  const int rest = std::max(ln + 1, static_cast<int>(w_from));
  for (int i = ln; i < nc; i = i == ln ? rest : i + 1) {
    const double p = a[i] * fn, q = b[i] * fn1, r = p + q;
    // In the pivot column the two products are one product rounded once
    // (the factors are the pivots, scaled exactly), so unless it overflows
    // they cancel to zero however they round.
    if (i == ln && std::isfinite(p) && std::isfinite(q)) continue;
    const bool pe = exact(fn, a[i], p), qe = exact(fn1, b[i], q);
    if (pe && qe) {
      if (std::isfinite(p) && std::isfinite(q) && !std::isfinite(r)) return false;
      continue;
    }
    // One product rounded wrongly: that changes nothing only beside an
    // infinity or a NaN from factors that are not finite, which the sum is.
    const double other = pe ? p : q;
    if (!(pe || qe) || std::isfinite(other)) return false;
    if (std::isnan(other) ? !std::isnan(r) : r != other) return false;
  }
  return true;
}

template <>
bool fp_rows<double>::plain(int up, int low, int ln) {
  double* a = row(low);
  const double* b = row(up);
  double fn = b[ln];
  double fn1 = -a[ln];
  int sf = 0;  // the power of two the factors were scaled by
  // Once the plain steps are left, both factors are scaled by one power of
  // two that brings the new row's largest magnitude near 1, as for float:
  // the products then are those of the stored rows times that power, with
  // the same roundings, wherever they stay normal, which the flags below
  // tell. Without it the magnitudes multiply at every combination and soon
  // call for the wide form.
  if (scaled && std::fabs(fn) >= DBL_MIN && std::fabs(fn) <= DBL_MAX && std::fabs(fn1) >= DBL_MIN &&
      std::fabs(fn1) <= DBL_MAX) {
    const int ea = exponent_of(fn1), eb = exponent_of(fn);
    const int e = std::max(top_of(low, ea) + eb, top_of(up, eb) + ea);
    // Only where both scaled factors stay normal, which their exponents
    // tell (a rounded subnormal can come out as DBL_MIN itself).
    const int s = std::clamp(-e, DBL_MIN_EXP, DBL_MAX_EXP - 1);
    const int lo = DBL_MIN_EXP - 1, hi = DBL_MAX_EXP - 1;
    if (ea + s >= lo && ea + s <= hi && eb + s >= lo && eb + s <= hi) {
      const double f = power_of_two(s);
      fn *= f;
      fn1 *= f;
      sf = s;
    }
  }
  // A product or sum that leaves the range, and a product of nonzero
  // factors below the normal range (it loses digits, or the whole
  // element) or at DBL_MIN itself (where one just below rounds up), may
  // differ from the unbounded exponent's; a sum below it does not (it is
  // exact). The pivot column, formed here, keeps a[ln] until the end, for
  // the checks and for exact() below.
  const double p0 = a[ln] * fn, q0 = b[ln] * fn1, r0 = p0 + q0;
  const bool odd0 =
      !(std::fabs(r0) <= DBL_MAX) || std::fabs(p0) <= DBL_MIN || std::fabs(q0) <= DBL_MIN;
  const auto from = static_cast<std::size_t>(ln) + 1, to = static_cast<std::size_t>(nc);
  double_combined c{0, static_cast<std::uint32_t>(to), 0};
  if (from < to) c = combine_double(a, b, w, from, to, fn, fn1);
  const std::size_t w_from = c.w_from;
  if ((odd0 || c.odd != 0) && !checked(a, b, ln, fn, fn1, w_from)) {
    // The elements in front of w_from are the plain steps' own, already
    // stored: the unbounded exponent's, scaled by the factors' power.
    scaled = true;
    exact(up, low, ln, w_from, sf);
    return true;
  }
  // The pivot column cancels to zero (or a NaN), which leaves the largest
  // magnitude as it is.
  const double mx = c.mx;
  int s = 0;
  // Once free of the plain steps, a row drifting from 1 is brought back
  // where that is exact, so that the next products stay in range.
  if (scaled && mx > 0 && (mx < 0x1p-64 || mx > 0x1p64)) {
    s = -std::ilogb(mx);
    if (s < 0) {
      double top = 0, mn = HUGE_VAL, least = HUGE_VAL;
      extent(a, from, w_from, top, mn);
      extent(w, w_from, to, top, least);
      mn = std::min(mn, least);
      s = std::max(s, DBL_MIN_EXP - 1 - std::ilogb(std::min(mn, mx)));
      s = std::min(s, 0);
    }
  }
  // The elements in front of w_from are in a already, and finite.
  if (s == 0) {
    store_scaled(a, w, w_from, to, 1.0);
  } else if (s < DBL_MAX_EXP) {
    const double f = std::ldexp(1.0, s);
    for (std::size_t i = from; i < w_from; ++i) a[i] *= f;
    store_scaled(a, w, w_from, to, f);
  } else {
    for (std::size_t i = from; i < w_from; ++i) a[i] = std::ldexp(a[i], s);
    for (std::size_t i = w_from; i < to; ++i) a[i] = clean(std::ldexp(w[i], s));
  }
  a[ln] = clean(r0);
  set_top(low, mx >= DBL_MIN && mx <= DBL_MAX ? exponent_of(mx) + s : kUnknownTop);
  // The scaling keeps every element zero or not, so the row's lead is the
  // column after the pivot's where that element is not zero.
  if (from < to && !is_zero(w_from > from ? a[from] : w[from])) {
    known_row = low;
    known_lead = ln + 2;
  }
  return true;
}

}  // namespace

int rank_rows(const double* src, int nrows, int ncols) { return rank_fp(src, nrows, ncols); }

void step_rows(const double* src, double* out, int nrows, int ncols) {
  step_fp(src, out, nrows, ncols);
}

void canon_rows(const double* src, double* out, int nrows, int ncols) {
  canon_fp(src, out, nrows, ncols);
}

}  // namespace zu::detail
