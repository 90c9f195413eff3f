// The floating-point row policies of the reduction (the contract is in
// reduce.h). Both form each new element as a·fn + b·fn1 in double, without
// a fused multiply-add, and store it in the element type. In the pivot
// column the two products are the same number with opposite signs, so it
// cancels to an exact zero. A row whose largest magnitude would leave the
// normal range of the element type is scaled by a power of two, which
// changes no digit: otherwise the magnitudes, which square at every level,
// soon turn into infinities and NaNs (which count as zero, quirk 1 of
// zumatrix.h) or vanish. `scaled` notes that a row came out other than the
// plain steps would have made it.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "detail.h"
#include "reduce.h"

namespace zu::detail {

namespace {

// The smallest double that rounds to an infinite float: halfway between
// FLT_MAX and 2^128, where the tie goes to the even 2^128.
constexpr double kFloatEdge = 0x1.ffffffp127;

// The bits of a float's magnitude and sign, of an infinite float and of
// FLT_MIN.
constexpr std::uint32_t kMagnitude = 0x7fffffff;
constexpr std::uint32_t kSignBit = 0x80000000;
constexpr std::uint32_t kFloatInfBits = 0x7f800000;
constexpr std::uint32_t kFloatMinBits = 0x00800000;
static_assert(kFloatInfBits + kFloatMinBits == kSignBit, "the flags of float_rows::combine");

inline std::uint32_t magnitude_bits(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u & kMagnitude;
}

// float rows: each new row is stored at once and its values are kept in
// double in w, from which the rare row that needs a scale is stored again.
struct float_rows : block_rows<float> {
  bool scaled = false;
  double* w;  // the new row's values in double, before they are stored

  // Whether a nonzero element of w from column `from` on may have been
  // stored as zero in a. A -0 in w counts as nonzero here: it only sends
  // the row to the exact rules. The bytes are compared as 32-bit words,
  // which the compiler can do several at a time.
  bool maybe_lost(const float* a, int from) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(w);
    std::uint32_t any = 0;
    for (int i = from; i < nc; ++i) {
      std::uint32_t h0, h1;
      std::memcpy(&h0, bytes + 8 * static_cast<std::size_t>(i), sizeof h0);
      std::memcpy(&h1, bytes + 8 * static_cast<std::size_t>(i) + 4, sizeof h1);
      any |= magnitude_bits(a[i]) == 0 && (h0 | h1) != 0;
    }
    return any != 0;
  }

  // The scale rules for a float row, exactly, from w; a was stored unscaled.
  void rescale(float* a, int ln);

  bool combine(int up, int low, int ln);
};

// Stores w scaled by 2^s in a. A product with 2^s is what std::ldexp gives
// when the factor and every nonzero result are normal doubles; mx and mn,
// the largest and smallest nonzero magnitudes of w, tell.
void store_scaled(float* a, const double* w, int from, int to, int s, double mx, double mn) {
  if (s >= DBL_MIN_EXP && s < DBL_MAX_EXP && std::ilogb(mx) + s < DBL_MAX_EXP &&
      std::ilogb(mn) + s >= DBL_MIN_EXP - 1) {
    const double f = std::ldexp(1.0, s);
    for (int i = from; i < to; ++i) a[i] = static_cast<float>(w[i] * f);
  } else {
    for (int i = from; i < to; ++i) a[i] = static_cast<float>(std::ldexp(w[i], s));
  }
}

void float_rows::rescale(float* a, int ln) {
  // The largest magnitude (infinite when an element is not finite) and the
  // smallest nonzero one, in two lanes each.
  double x0 = 0, x1 = 0, n0 = HUGE_VAL, n1 = HUGE_VAL;
  auto take = [](double r, double& x, double& n) {
    const double m = std::fabs(r);
    const double q = m <= DBL_MAX ? m : HUGE_VAL;
    const double t = m != 0 ? m : HUGE_VAL;
    x = q > x ? q : x;
    n = t < n ? t : n;
  };
  int i = ln;
  for (; i + 1 < nc; i += 2) {
    take(w[i], x0, n0);
    take(w[i + 1], x1, n1);
  }
  if (i < nc) take(w[i], x0, n0);
  const double mx = x0 > x1 ? x0 : x1;
  if (!(mx <= DBL_MAX)) return;
  const double mn = mx > 0 ? (n0 < n1 ? n0 : n1) : 0;
  int s = 0;
  if (mx > 0 && (mx < static_cast<double>(FLT_MIN) || mx >= kFloatEdge)) s = -std::ilogb(mx);
  // Nor may a nonzero element round to zero beside larger ones, which would
  // move a lead: the row's magnitudes are then centred in float's range.
  if (mn > 0 && std::ldexp(mn, s) <= 0x1p-150)
    s = std::min(-11 - (std::ilogb(mx) + std::ilogb(mn)) / 2, 126 - std::ilogb(mx));
  scaled = scaled || s != 0;
  if (s != 0) store_scaled(a, w, ln, nc, s, mx, mn);
}

bool float_rows::combine(int up, int low, int ln) {
  float* a = row(low);
  const float* b = row(up);
  const double fn = b[ln];
  const double fn1 = -static_cast<double>(a[ln]);
  // Stored unscaled at once; the rare row that needs a scale is stored
  // again from w. It is not needed when every element is finite, one is
  // above FLT_MIN and no nonzero one is lost to zero. Flags in the sign
  // bits of 32-bit words tell, which the compiler can form several at a
  // time: the bits plus 2^23 mark an element that is not finite, FLT_MIN
  // less the bits one above FLT_MIN, the bits less one a zero. The pivot
  // column cancels to zero unless an operand there is not finite, and is
  // left out.
  const double r0 = static_cast<double>(a[ln]) * fn + static_cast<double>(b[ln]) * fn1;
  w[ln] = r0;
  a[ln] = static_cast<float>(r0);
  std::uint32_t inf = 0, above = 0, zeros = 0;
  for (int i = ln + 1; i < nc; ++i) {
    const double r = static_cast<double>(a[i]) * fn + static_cast<double>(b[i]) * fn1;
    w[i] = r;
    const auto x = static_cast<float>(r);
    a[i] = x;
    const std::uint32_t u = magnitude_bits(x);
    inf |= u + kFloatMinBits;
    above |= kFloatMinBits - u;
    zeros |= u - 1u;
  }
  if (r0 == 0 && (inf & kSignBit) == 0 && (above & kSignBit) != 0 &&
      ((zeros & kSignBit) == 0 || !maybe_lost(a, ln + 1)))
    return true;
  rescale(a, ln);
  return true;
}

// double rows: the plain combination, or one of scaled operands where the
// plain one would leave the range.
struct double_rows : block_rows<double> {
  bool scaled = false;

  static double top(const double* a, int from, int to) {
    double mx = 0;
    for (int i = from; i < to; ++i) mx = std::fmax(mx, std::fabs(static_cast<double>(a[i])));
    return mx;
  }
  static bool finite(const double* a, int from, int to) {
    for (int i = from; i < to; ++i)
      if (!std::isfinite(a[i])) return false;
    return true;
  }

  bool combine(int up, int low, int ln);
};

bool double_rows::combine(int up, int low, int ln) {
  double* a = row(low);
  const double* b = row(up);
  const double fn = b[ln];
  const double fn1 = -a[ln];
  // Scaled operands only when the plain combination leaves the range: the
  // plain one is what the products and sum give whenever they stay in it.
  // A product of nonzero factors below the normal range leaves it too: it
  // loses digits, or the whole element, which can move a lead.
  bool fin = true;
  bool lost = false;
  double mx = 0;
  for (int i = ln; i < nc; ++i) {
    const double p = a[i] * fn, q = b[i] * fn1;
    const double r = p + q;
    if (std::isfinite(r))
      mx = std::fmax(mx, std::fabs(r));
    else
      fin = false;
    lost = lost || (a[i] != 0 && std::fabs(p) < DBL_MIN) || (b[i] != 0 && std::fabs(q) < DBL_MIN);
  }
  const bool in_range = fin && mx >= DBL_MIN && !lost;
  if (in_range || !finite(a, ln, nc) || !finite(b, ln, nc)) {
    for (int i = ln; i < nc; ++i) a[i] = a[i] * fn + b[i] * fn1;
    return true;
  }
  // Each operand row is brought to a largest magnitude near 1, and the two
  // factors together to a larger one near 1 (scaling both by the same power
  // of two scales the new row, not its direction), so that only elements
  // more than the whole exponent range below their row's largest are lost.
  // The factors are taken from the scaled operands, whose pivot elements may
  // have been rounded (subnormal ones scaled down), so that the pivot column
  // still cancels exactly; only then is the pair scaled up together, which
  // is exact.
  const int ea = std::ilogb(top(a, ln, nc));
  const int eb = std::ilogb(top(b, ln, nc));
  const double pa = std::ldexp(a[ln], -ea), pb = std::ldexp(b[ln], -eb);
  int ef = 0;  // both pivots lost beside their rows' largest: the row is zero
  if (pa != 0 || pb != 0)
    ef = std::max(pa != 0 ? std::ilogb(pa) : INT_MIN, pb != 0 ? std::ilogb(pb) : INT_MIN);
  const double sfn = std::ldexp(pb, -ef);
  const double sfn1 = -std::ldexp(pa, -ef);
  for (int i = ln; i < nc; ++i) a[i] = std::ldexp(a[i], -ea) * sfn + std::ldexp(b[i], -eb) * sfn1;
  const double m2 = top(a, ln, nc);
  // A plain row of exact zeros that stays zero is the plain result.
  scaled = scaled || !fin || mx > 0 || m2 > 0;
  if (m2 > 0 && m2 < DBL_MIN) {
    const int s = -std::ilogb(m2);
    for (int i = ln; i < nc; ++i) a[i] = std::ldexp(a[i], s);
  }
  return true;
}

}  // namespace

bool step_rows(const float* src, float* out, int nrows, int ncols) {
  step_work<float> work(src, nrows, ncols);
  // A single row is never combined, so it needs no room for one in double.
  buffer<double> w(nrows > 1 ? static_cast<std::size_t>(ncols) : 0, kWorkNoMemory);
  float_rows rows;
  rows.d = work.rows.get();
  rows.nc = ncols;
  rows.w = w.get();
  reduce(rows, nrows, ncols, work.order.get());
  work.write(out);
  return rows.scaled;
}

bool step_rows(const double* src, double* out, int nrows, int ncols) {
  step_work<double> work(src, nrows, ncols);
  double_rows rows;
  rows.d = work.rows.get();
  rows.nc = ncols;
  reduce(rows, nrows, ncols, work.order.get());
  work.write(out);
  return rows.scaled;
}

}  // namespace zu::detail
