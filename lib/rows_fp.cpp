// The floating-point row policy of the reduction (the contract is in
// reduce.h): the plain steps' combinations carried out with an unbounded
// exponent.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <type_traits>
#include <vector>

#include "detail.h"
#include "reduce.h"
#include "rowops.h"
#include "xfloat.h"

namespace zu::detail {

namespace {

// The bits of a float's magnitude and sign, of an infinite float and of
// FLT_MIN.
constexpr std::uint32_t kMagnitude = 0x7fffffff;
constexpr std::uint32_t kSignBit = 0x80000000;
constexpr std::uint32_t kFloatInfBits = 0x7f800000;
constexpr std::uint32_t kFloatMinBits = 0x00800000;
static_assert(kFloatInfBits + kFloatMinBits == kSignBit, "the flags of fp_rows<float>::plain");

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

// A hint to bring p's cache line in; nothing where the compiler has no
// such builtin.
inline void fetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  static_cast<void>(p);
#endif
}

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

// Floating-point rows, whose combinations are those of the plain steps
// carried out with an unbounded exponent. Each new element is a·fn + b·fn1
// evaluated in double, without a fused multiply-add, and stored in E; in
// the pivot column the two products cancel to an exact zero. A row stands
// for itself times any power of two: scaling both operands scales the new
// row and rounds nothing differently, so a row may be rescaled whenever
// that is exact. The plain combination of the stored rows is kept wherever
// it is what the unbounded exponent gives (no product or stored element
// overflows, underflows or rounds as a subnormal); otherwise the
// combination is formed in xfloat and the row stored scaled to fit, or,
// when its elements lie further apart than E's whole range, kept as a
// wide row of xfloat until a later combination or the end.
template <class E>
struct fp_rows : block_rows<E> {
  using block_rows<E>::row;
  using block_rows<E>::nc;
  using limits = std::numeric_limits<E>;
  // Whether a combination left the plain steps: until then every row is
  // the plain steps' own, bit for bit; from then on rows are rescaled
  // freely.
  bool scaled = false;
  double* w = nullptr;  // the new row in double, before it is stored
  int nr = 0;
  // Float rows only: row ud_row's elements from ud_from on as doubles, so
  // that a row combined with many others is converted once for all of them.
  double* ud = nullptr;
  int ud_row = -1, ud_from = 0;
  // The float row loop, taken from the table once for the whole reduction.
  decltype(row_kernels::combine_float) combine_float = chosen_row_kernels().combine_float;
  const double* up_doubles(int up, int from) {
    if (up != ud_row || from < ud_from) {
      const E* b = row(up);
      for (int i = from; i < nc; ++i) ud[i] = static_cast<double>(b[i]);
      ud_row = up;
      ud_from = from;
    }
    return ud;
  }
  work_vector<int> slot;  // per row, its wide row in wides or -1
  work_vector<work_vector<xfloat>> wides;
  work_vector<xfloat> x;  // the new row as an xfloat
  // Once the plain steps are left, per row the exponent of its largest
  // finite magnitude as stored, or kUnknown; see fp_rows<float>::plain. A
  // row not combined since then is taken to be of its pivot's size.
  work_vector<int> tops;
  static constexpr int kUnknown = INT_MIN;
  int top_of(int r, int pivot) {
    if (tops.empty()) tops.assign(static_cast<std::size_t>(nr), kUnknown);
    const int t = tops[static_cast<std::size_t>(r)];
    return t == kUnknown ? pivot : t;
  }
  void set_top(int r, int t) {
    if (!tops.empty()) tops[static_cast<std::size_t>(r)] = t;
  }

  bool is_wide(int r) const { return !slot.empty() && slot[static_cast<std::size_t>(r)] >= 0; }
  work_vector<xfloat>& wide_row(int r) {
    return wides[static_cast<std::size_t>(slot[static_cast<std::size_t>(r)])];
  }
  xfloat at(int r, int i) {
    if (is_wide(r)) return wide_row(r)[static_cast<std::size_t>(i)];
    return xof(static_cast<double>(row(r)[i]));
  }

  // The last combined row and its lead, where the combination told it: a
  // float row none of whose new elements is odd leads right after the
  // pivot column, which spares the search that reduce() asks for next.
  int known_row = -1, known_lead = 0;
  int lead(int r, int from = 0) {
    if (r == known_row) return known_lead;
    if (!is_wide(r)) return block_rows<E>::lead(r, from);
    const auto& v = wide_row(r);
    for (int i = from; i < nc; ++i)
      if (v[static_cast<std::size_t>(i)].m < 0 || v[static_cast<std::size_t>(i)].m > 0)
        return i + 1;
    return nc + 1;
  }

  bool combine(int up, int low, int ln) {
    // Rows are mostly combined in the order they are stored, so the next
    // one's first elements are fetched while this one is combined.
    if (low + 1 < nr) {
      const E* next = row(low + 1) + ln;
      fetch(next);
      fetch(next + 64 / sizeof(E));
    }
    if (low == ud_row) ud_row = -1;
    known_row = -1;
    if (!is_wide(up) && !is_wide(low) && plain(up, low, ln)) return true;
    scaled = true;
    exact(up, low, ln);
    return true;
  }

  // The plain combination of two stored rows into a; false, with a
  // untouched, when it is not the unbounded exponent's. Float rows are
  // always done here: the double sums are already the unbounded ones.
  bool plain(int up, int low, int ln);
  // Whether the plain double combination in w, of a and b with the factors
  // fn and fn1, is the unbounded exponent's after all, element by element.
  bool checked(const E* a, const E* b, int ln, double fn, double fn1) const;
  // Stores the new row low from x (from column ln on) scaled to fit, or as
  // a wide row.
  void keep(int low, int ln);

  void exact(int up, int low, int ln) {
    x.resize(static_cast<std::size_t>(nc));
    const xfloat fn = at(up, ln);
    xfloat fn1 = at(low, ln);
    fn1.m = -fn1.m;
    for (int i = ln; i < nc; ++i)
      x[static_cast<std::size_t>(i)] = xround<E>(xadd(xmul(at(low, i), fn), xmul(at(up, i), fn1)));
    keep(low, ln);
  }

  // Row r as stored in E; a wide row keeps its lead (see xstore()).
  void put(int r, E* out) {
    if (is_wide(r))
      xstore(wide_row(r).data(), nc, lead(r) - 1, out);
    else
      std::copy(row(r), row(r) + nc, out);
  }
};

template <class E>
void fp_rows<E>::keep(int low, int ln) {
  set_top(low, kUnknown);
  // The columns in front of ln are zeros or NaNs, kept as they are.
  for (int i = 0; i < ln; ++i) x[static_cast<std::size_t>(i)] = at(low, i);
  std::int64_t hi = INT64_MIN, lo = INT64_MAX;
  for (const xfloat& y : x) {
    if (!finite_nonzero(y)) continue;
    hi = std::max(hi, y.e);
    lo = std::min(lo, y.e);
  }
  if (hi < lo) hi = lo = 0;
  const int emin = limits::min_exponent - 1, emax = limits::max_exponent - 1;
  if (hi - lo <= emax - emin) {
    // Largest near 1, unless the smallest would fall below the normal range.
    const std::int64_t s = lo - hi >= emin ? -hi : emin - lo;
    E* a = row(low);
    for (int i = 0; i < nc; ++i) a[i] = clean(xto<E>(x[static_cast<std::size_t>(i)], s));
    if (is_wide(low)) slot[static_cast<std::size_t>(low)] = -1;
    return;
  }
  for (xfloat& y : x)
    if (finite_nonzero(y)) y.e -= hi;
  if (slot.empty()) slot.assign(static_cast<std::size_t>(nr), -1);
  if (!is_wide(low)) {
    slot[static_cast<std::size_t>(low)] = static_cast<int>(wides.size());
    wides.emplace_back();
  }
  wide_row(low) = x;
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
  double lead[2] = {0, HUGE_VAL};
  const float_combined c =
      from < to ? combine_float(a, up_doubles(up, ln + 1), w, from, to, fn, fn1, lead)
                : float_combined{0, static_cast<std::uint32_t>(to), 0};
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
  double mx = lead[0], mn = lead[1];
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

template <>
bool fp_rows<double>::checked(const double* a, const double* b, int ln, double fn,
                              double fn1) const {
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
  for (int i = ln; i < nc; ++i) {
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
    }
  }
  // A product or sum that leaves the range, and a product of nonzero
  // factors below the normal range (it loses digits, or the whole
  // element) or at DBL_MIN itself (where one just below rounds up), may
  // differ from the unbounded exponent's; a sum below it does not (it is
  // exact).
  double mx = 0;
  const auto from = static_cast<std::size_t>(ln), to = static_cast<std::size_t>(nc);
  const bool odd = !combine_rows(a, b, w, from, to, fn, fn1, mx);
  if (odd && !checked(a, b, ln, fn, fn1)) return false;
  int s = 0;
  // Once free of the plain steps, a row drifting from 1 is brought back
  // where that is exact, so that the next products stay in range.
  if (scaled && mx > 0 && (mx < 0x1p-64 || mx > 0x1p64)) {
    s = -std::ilogb(mx);
    if (s < 0) {
      double top = 0, mn = HUGE_VAL;
      extent(w, from, to, top, mn);
      s = std::max(s, DBL_MIN_EXP - 1 - std::ilogb(std::min(mn, mx)));
      s = std::min(s, 0);
    }
  }
  if (s == 0) {
    store_scaled(a, w, from, to, 1.0);
  } else if (s < DBL_MAX_EXP) {
    store_scaled(a, w, from, to, std::ldexp(1.0, s));
  } else {
    for (int i = ln; i < nc; ++i) a[i] = clean(std::ldexp(w[i], s));
  }
  set_top(low, mx >= DBL_MIN && mx <= DBL_MAX ? exponent_of(mx) + s : kUnknown);
  return true;
}

// The reduction of a copy of the nrows x ncols rows of src. Wide rows come
// from the heap through work_vector, which ends the process itself when the
// heap runs out; a std::exception from the vectors is taken as that too.
template <class E>
struct fp_reduction {
  fp_reduction(const E* src, int nrows, int ncols)
      : work(src, nrows, ncols),
        // A single row is never combined, so it needs no room for one in
        // double; float rows also keep an upper row there.
        w(nrows > 1 ? area(std::is_same_v<E, float> ? 2 : 1, ncols) : 0, kWorkNoMemory) {
    rows.d = work.rows.get();
    rows.nc = ncols;
    rows.nr = nrows;
    rows.w = w.get();
    if (std::is_same_v<E, float> && nrows > 1) rows.ud = w.get() + ncols;
    try {
      reduce(rows, nrows, ncols, work.order.get(), &nonzero);
    } catch (const std::exception&) {
      out_of_memory(kWorkNoMemory);
    }
  }

  step_work<E> work;
  buffer<double> w;
  fp_rows<E> rows;
  int nonzero = 0;  // the rows the reduction leaves nonzero
};

// The reduction, then each row stored in E in its final order.
template <class E>
void step_fp(const E* src, E* out, int nrows, int ncols) {
  fp_reduction<E> r(src, nrows, ncols);
  for (int k = 0; k < nrows; ++k)
    r.rows.put(r.work.order[static_cast<std::size_t>(k)], out + area(k, ncols));
}

// canon() of the reduction's rows, in their final order, as xfloat: a
// row's power of two cancels in canon()'s division, so they need not be
// brought into E first.
template <class E>
void canon_fp(const E* src, E* out, int nrows, int ncols) {
  fp_reduction<E> r(src, nrows, ncols);
  work_vector<xfloat> v(area(nrows, ncols));
  for (int k = 0; k < nrows; ++k)
    for (int i = 0; i < ncols; ++i)
      v[area(k, ncols) + static_cast<std::size_t>(i)] =
          r.rows.at(r.work.order[static_cast<std::size_t>(k)], i);
  canon_wide(v.data(), out, nrows, ncols);
}

// The number of nonzero rows the reduction leaves, without storing them.
template <class E>
int rank_fp(const E* src, int nrows, int ncols) {
  return fp_reduction<E>(src, nrows, ncols).nonzero;
}

}  // namespace

int rank_rows(const float* src, int nrows, int ncols) { return rank_fp(src, nrows, ncols); }

int rank_rows(const double* src, int nrows, int ncols) { return rank_fp(src, nrows, ncols); }

void step_rows(const float* src, float* out, int nrows, int ncols) {
  step_fp(src, out, nrows, ncols);
}

void step_rows(const double* src, double* out, int nrows, int ncols) {
  step_fp(src, out, nrows, ncols);
}

void canon_rows(const float* src, float* out, int nrows, int ncols) {
  canon_fp(src, out, nrows, ncols);
}

void canon_rows(const double* src, double* out, int nrows, int ncols) {
  canon_fp(src, out, nrows, ncols);
}

}  // namespace zu::detail
