#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <limits>
#include <numeric>
#include <type_traits>
#include <utility>
#include <vector>

#include "detail.h"
#include "xfloat.h"
#include "zumatrix.h"

namespace zu {

namespace {

constexpr const char* kPairsNoMemory = "Not enough memory!";
constexpr const char* kMatrixNoMemory = "Not enough memory to create matrix!";

// The lead and the row of pair k of the pair block. Offsets are size_t, so
// that the block of a matrix with more than INT_MAX / 2 rows cannot
// overflow int.
inline std::size_t at(int k) { return 2 * static_cast<std::size_t>(k); }
inline int& lead_of(int* pairs, int k) { return pairs[at(k)]; }
inline int& row_of(int* pairs, int k) { return pairs[at(k) + 1]; }
inline int row_of(const int* pairs, int k) { return pairs[at(k) + 1]; }

// A block from detail::alloc, released when it goes out of scope.
template <class T>
struct buffer {
  T* p;
  buffer(std::size_t n, const char* msg) : p(detail::alloc<T>(n, msg)) {}
  buffer(const buffer&) = delete;
  buffer& operator=(const buffer&) = delete;
  ~buffer() { delete[] p; }
  T& operator[](std::size_t k) { return p[k]; }
};

// The passes of the row reduction, each making the combinations, in the
// order, of a pass that sorts the rows stably by lead and then combines
// each row with the one above it while they share a lead, until the order
// breaks. Such a pass leaves the rows in front of its first two equal
// leads alone and raises the lead of every row it combines, so the sorted
// order is kept as one list of rows per lead instead of being sorted
// again: a combined row goes to the front of the list of its new lead
// (the rows already there stood after it), and rows combined in one pass
// keep their order. The positions of a pass are those of its sorted order
// at its start, so the lists change only when the pass is over. On return
// the pairs hold the final order of the rows (row_of); false when `rows`
// cannot represent a combination (the pairs then hold no result).
template <class Rows>
bool reduce(Rows& rows, int nrows, int ncols, int* pairs) {
  if (nrows < 2) {
    for (int k = 0; k < nrows; ++k) row_of(pairs, k) = k;
    return true;
  }
  const int zero = ncols + 1;
  // head[l]: the first row of lead l, or -1; lead_of and row_of of pair r
  // hold the lead of row r and the row after it in its list.
  buffer<int> work(static_cast<std::size_t>(zero) + 1 + at(nrows), kPairsNoMemory);
  int* head = work.p;
  int* changed = head + zero + 1;  // the rows a pass combined, in order
  int* leads = changed + nrows;    // and their new leads
  auto lead = [&](int r) -> int& { return lead_of(pairs, r); };
  auto next = [&](int r) -> int& { return row_of(pairs, r); };
  for (int l = 0; l <= zero; ++l) head[l] = -1;
  for (int r = nrows - 1; r >= 0; --r) {
    const int l = rows.lead(r, 0);
    lead(r) = l;
    next(r) = head[l];
    head[l] = r;
  }
  // The lists in front of the first one with two rows never change again.
  int first = 1;
  for (;;) {
    while (first < zero && (head[first] < 0 || next(head[first]) < 0)) ++first;
    if (first >= zero) break;
    int nchanged = 0;
    int up = -1, lu = 0;  // the row above the current position, its lead
    // A row combined with the one above it, at the current position.
    auto combine = [&](int low) {
      const int ln = lead(low);
      if (!rows.combine(up, low, ln - 1)) return false;
      up = low;
      lu = rows.lead(low, ln);
      changed[nchanged] = low;
      leads[nchanged++] = lu;
      return true;
    };
    for (int l = first; l <= zero;) {
      const int x = head[l];
      if (lu > l) break;
      if (lu == l && l != zero) {
        if (!combine(x)) return false;
        if (next(x) >= 0) break;  // lu > l from here
      } else {
        up = x;
        lu = l;
        const int y = next(x);
        if (l == zero) break;  // zero rows only from here
        if (y >= 0) {
          if (!combine(y)) return false;
          if (next(y) >= 0) break;
        }
      }
      do ++l;
      while (l <= zero && head[l] < 0);
    }
    // At most one row of each list changed, its first or its second; the
    // lists take the rows in reverse, each at its front.
    for (int k = 0; k < nchanged; ++k) {
      const int r = changed[k], l = lead(r);
      if (head[l] == r)
        head[l] = next(r);
      else
        next(head[l]) = next(r);
    }
    for (int k = nchanged - 1; k >= 0; --k) {
      const int r = changed[k], l = leads[k];
      lead(r) = l;
      next(r) = head[l];
      head[l] = r;
    }
  }
  int n = 0;
  for (int l = 1; l <= zero; ++l)
    for (int r = head[l]; r >= 0; r = next(r)) changed[n++] = r;
  for (int k = 0; k < nrows; ++k) row_of(pairs, k) = changed[k];
  return true;
}

// Rows kept in a row-major block of the element type.
template <class E>
struct block_rows {
  E* d;
  int nc;
  E* row(int r) { return d + detail::area(r, nc); }
  // The lead of row r, whose elements in front of column `from` are zero.
  int lead(int r, int from = 0) {
    const E* a = row(r);
    for (int i = from; i < nc; ++i)
      if (!detail::is_zero(a[i])) return i + 1;
    return nc + 1;
  }
};

// The bits of a float's magnitude and sign, of an infinite float and of
// FLT_MIN.
constexpr std::uint32_t kMagnitude = 0x7fffffff;
constexpr std::uint32_t kSignBit = 0x80000000;
constexpr std::uint32_t kFloatInfBits = 0x7f800000;
constexpr std::uint32_t kFloatMinBits = 0x00800000;
static_assert(kFloatInfBits + kFloatMinBits == kSignBit, "the flags of fp_rows<float>::plain");

inline std::uint32_t magnitude_bits(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u & kMagnitude;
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
  std::vector<int> slot;  // per row, its wide row in wides or -1
  std::vector<std::vector<detail::xfloat>> wides;
  std::vector<detail::xfloat> x;  // the new row as an xfloat

  bool is_wide(int r) const { return !slot.empty() && slot[static_cast<std::size_t>(r)] >= 0; }
  std::vector<detail::xfloat>& wide_row(int r) {
    return wides[static_cast<std::size_t>(slot[static_cast<std::size_t>(r)])];
  }
  detail::xfloat at(int r, int i) {
    if (is_wide(r)) return wide_row(r)[static_cast<std::size_t>(i)];
    return detail::xof(static_cast<double>(row(r)[i]));
  }

  int lead(int r, int from = 0) {
    if (!is_wide(r)) return block_rows<E>::lead(r, from);
    const auto& v = wide_row(r);
    for (int i = from; i < nc; ++i)
      if (v[static_cast<std::size_t>(i)].m < 0 || v[static_cast<std::size_t>(i)].m > 0)
        return i + 1;
    return nc + 1;
  }

  bool combine(int up, int low, int ln) {
    if (!is_wide(up) && !is_wide(low) && plain(up, low, ln)) return true;
    scaled = true;
    exact(up, low, ln);
    return true;
  }

  // The plain combination of two stored rows into a; false, with a
  // untouched, when it is not the unbounded exponent's. Float rows are
  // always done here: the double sums are already the unbounded ones.
  bool plain(int up, int low, int ln);
  // Whether the plain combination in w, of a and b, is the unbounded
  // exponent's after all, element by element.
  bool checked(const E* a, const E* b, int ln) const;
  // Stores the new row low from x (from column ln on) scaled to fit, or as
  // a wide row.
  void keep(int low, int ln);

  void exact(int up, int low, int ln) {
    using namespace detail;
    x.resize(static_cast<std::size_t>(nc));
    const xfloat fn = at(up, ln);
    xfloat fn1 = at(low, ln);
    fn1.m = -fn1.m;
    for (int i = ln; i < nc; ++i)
      x[static_cast<std::size_t>(i)] = xround<E>(xadd(xmul(at(low, i), fn), xmul(at(up, i), fn1)));
    keep(low, ln);
  }

  // Row r as stored in E: a wide row scaled so that its largest element is
  // just below the top of E's range, so that only its smallest are lost.
  void put(int r, E* out) {
    if (!is_wide(r)) {
      std::copy(row(r), row(r) + nc, out);
      return;
    }
    const auto& v = wide_row(r);
    std::int64_t hi = 0;
    for (const auto& y : v)
      if (detail::finite_nonzero(y)) hi = std::max(hi, y.e);
    for (int i = 0; i < nc; ++i)
      out[i] = detail::clean(
          detail::xto<E>(v[static_cast<std::size_t>(i)], limits::max_exponent - 1 - hi));
  }
};

template <class E>
void fp_rows<E>::keep(int low, int ln) {
  using detail::xfloat;
  // The columns in front of ln are zeros or NaNs, kept as they are.
  for (int i = 0; i < ln; ++i) x[static_cast<std::size_t>(i)] = at(low, i);
  std::int64_t hi = INT64_MIN, lo = INT64_MAX;
  for (const xfloat& y : x) {
    if (!detail::finite_nonzero(y)) continue;
    hi = std::max(hi, y.e);
    lo = std::min(lo, y.e);
  }
  if (hi < lo) hi = lo = 0;
  const int emin = limits::min_exponent - 1, emax = limits::max_exponent - 1;
  if (hi - lo <= emax - emin) {
    // Largest near 1, unless the smallest would fall below the normal range.
    const std::int64_t s = lo - hi >= emin ? -hi : emin - lo;
    E* a = row(low);
    for (int i = 0; i < nc; ++i)
      a[i] = detail::clean(detail::xto<E>(x[static_cast<std::size_t>(i)], s));
    if (is_wide(low)) slot[static_cast<std::size_t>(low)] = -1;
    return;
  }
  for (xfloat& y : x)
    if (detail::finite_nonzero(y)) y.e -= hi;
  if (slot.empty()) slot.assign(static_cast<std::size_t>(nr), -1);
  if (!is_wide(low)) {
    slot[static_cast<std::size_t>(low)] = static_cast<int>(wides.size());
    wides.emplace_back();
  }
  wide_row(low) = x;
}

template <>
bool fp_rows<float>::checked(const float*, const float*, int ln) const {
  for (int i = ln; i < nc; ++i) {
    const double r = w[i];
    const auto v = static_cast<float>(r);
    const std::uint32_t u = magnitude_bits(v);
    if ((u < kFloatMinBits || u >= kFloatInfBits) && std::isfinite(r) &&
        static_cast<double>(v) != r)
      return false;
  }
  return true;
}

template <>
bool fp_rows<float>::plain(int up, int low, int ln) {
  float* a = row(low);
  const float* b = row(up);
  const double fn = b[ln];
  const double fn1 = -static_cast<double>(a[ln]);
  // Products of floats are exact in double and so is their sum's rounding,
  // so only the store to float can differ from the unbounded exponent's:
  // an element rounded to zero, to a subnormal or to an infinity. Flags
  // over 32-bit words tell, which the compiler can form several at a time.
  // The pivot column cancels to zero (or a NaN, from operands that are not
  // finite) and is left out.
  const double r0 = static_cast<double>(a[ln]) * fn + static_cast<double>(b[ln]) * fn1;
  w[ln] = r0;
  a[ln] = detail::clean(static_cast<float>(r0));
  // In the sign bits: the magnitude's bits less FLT_MIN's mark a zero or a
  // subnormal, plus them an infinity or a NaN.
  std::uint32_t odd = 0;
  for (int i = ln + 1; i < nc; ++i) {
    const double r = static_cast<double>(a[i]) * fn + static_cast<double>(b[i]) * fn1;
    w[i] = r;
    const auto v = static_cast<float>(r);
    a[i] = detail::clean(v);
    const std::uint32_t u = magnitude_bits(v);
    odd |= (u - kFloatMinBits) | (u + kFloatMinBits);
  }
  if ((odd & kSignBit) == 0 || checked(a, b, ln)) return true;
  // w is the new row with an unbounded exponent, only to be stored scaled.
  scaled = true;
  double mx = 0, mn = HUGE_VAL;
  for (int i = ln; i < nc; ++i) {
    const double m = std::fabs(w[i]);
    if (m > 0 && m <= DBL_MAX) {
      mx = std::max(mx, m);
      mn = std::min(mn, m);
    }
  }
  if (mx == 0) return true;
  const int hi = std::ilogb(mx), lo = std::ilogb(mn);
  if (hi - lo <= FLT_MAX_EXP - FLT_MIN_EXP) {
    const int s = lo - hi >= FLT_MIN_EXP - 1 ? -hi : FLT_MIN_EXP - 1 - lo;
    const double f = std::ldexp(1.0, s);
    for (int i = ln; i < nc; ++i) a[i] = detail::clean(static_cast<float>(w[i] * f));
    return true;
  }
  x.resize(static_cast<std::size_t>(nc));
  for (int i = ln; i < nc; ++i)
    x[static_cast<std::size_t>(i)] = detail::xround<float>(detail::xof(w[i]));
  keep(low, ln);
  return true;
}

template <>
bool fp_rows<double>::checked(const double* a, const double* b, int ln) const {
  const double fn = b[ln];
  const double fn1 = -a[ln];
  auto exact = [](double f, double y, double p) {
    return !(std::isfinite(f) && std::isfinite(y) && y != 0) ||
           (std::fabs(p) >= DBL_MIN && std::fabs(p) <= DBL_MAX);
  };
  for (int i = ln; i < nc; ++i) {
    const double p = a[i] * fn, q = b[i] * fn1, r = p + q;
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
  const double fn = b[ln];
  const double fn1 = -a[ln];
  // A product or sum that leaves the range, and a product of nonzero
  // factors below the normal range (it loses digits, or the whole
  // element), differ from the unbounded exponent's; a sum below it does
  // not (it is exact).
  bool odd = false;
  double mx = 0;
  for (int i = ln; i < nc; ++i) {
    const double p = a[i] * fn, q = b[i] * fn1;
    const double r = p + q;
    w[i] = r;
    const double m = std::fabs(r);
    odd = odd | !(m <= DBL_MAX) | ((a[i] != 0) & (std::fabs(p) < DBL_MIN)) |
          ((b[i] != 0) & (std::fabs(q) < DBL_MIN));
    mx = m > mx && m <= DBL_MAX ? m : mx;
  }
  if (odd && !checked(a, b, ln)) return false;
  int s = 0;
  // Once free of the plain steps, a row drifting from 1 is brought back
  // where that is exact, so that the next products stay in range.
  if (scaled && mx > 0 && (mx < 0x1p-64 || mx > 0x1p64)) {
    s = -std::ilogb(mx);
    if (s < 0) {
      double mn = mx;
      for (int i = ln; i < nc; ++i) {
        const double m = std::fabs(w[i]);
        mn = m > 0 && m < mn ? m : mn;
      }
      s = std::max(s, DBL_MIN_EXP - 1 - std::ilogb(mn));
      s = std::min(s, 0);
    }
  }
  if (s == 0) {
    for (int i = ln; i < nc; ++i) a[i] = detail::clean(w[i]);
  } else if (s < DBL_MAX_EXP) {
    const double f = std::ldexp(1.0, s);
    for (int i = ln; i < nc; ++i) a[i] = detail::clean(w[i] * f);
  } else {
    for (int i = ln; i < nc; ++i) a[i] = detail::clean(std::ldexp(w[i], s));
  }
  return true;
}

// int rows. The combination is formed exactly in 64 bits (both products
// and their sum fit there for any int operands). A new row that does not
// fit in int is divided by the greatest common divisor of its elements,
// which keeps its lead and its row space; when even that does not fit the
// row cannot be held in int and combine() gives up.
struct int_rows : block_rows<int> {
  bool scaled = false;
  static bool fits(std::int64_t r) { return r >= INT_MIN && r <= INT_MAX; }

  bool combine(int up, int low, int ln) {
    int* a = row(low);
    const int* b = row(up);
    const std::int64_t fn = b[ln];
    const std::int64_t fn1 = -static_cast<std::int64_t>(a[ln]);
    auto comb = [&](int i) { return a[i] * fn + b[i] * fn1; };
    bool ok = true;
    for (int i = ln; i < nc && ok; ++i) ok = fits(comb(i));
    if (ok) {
      for (int i = ln; i < nc; ++i) a[i] = static_cast<int>(comb(i));
      return true;
    }
    std::int64_t g = 0;
    for (int i = ln; i < nc; ++i) g = std::gcd(g, comb(i));
    for (int i = ln; i < nc; ++i)
      if (!fits(comb(i) / g)) return false;
    for (int i = ln; i < nc; ++i) a[i] = static_cast<int>(comb(i) / g);
    return true;
  }
};

// The inverse of an odd u modulo 2^32 (Newton's iteration doubles the
// number of correct low bits; u is its own inverse modulo 8).
std::uint32_t odd_inverse(std::uint32_t u) {
  std::uint32_t x = u;
  for (int k = 0; k < 4; ++k) x *= 2u - u * x;
  return x;
}

int ctz(std::uint32_t x) {
  int n = 0;
  while ((x & 1u) == 0) {
    x >>= 1;
    ++n;
  }
  return n;
}

// Magnitudes of any size, little-endian 32-bit limbs without leading zero
// limbs (zero is empty). Just what the int rows that outgrow 64 bits need.
using limbs = std::vector<std::uint32_t>;

void trim(limbs& a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
}

int compare(const limbs& a, const limbs& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t k = a.size(); k-- > 0;)
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  return 0;
}

limbs plus(const limbs& a, const limbs& b) {
  const limbs& l = a.size() >= b.size() ? a : b;
  const limbs& s = a.size() >= b.size() ? b : a;
  limbs r(l.size() + 1);
  std::uint64_t c = 0;
  for (std::size_t k = 0; k < l.size(); ++k) {
    c += static_cast<std::uint64_t>(l[k]) + (k < s.size() ? s[k] : 0u);
    r[k] = static_cast<std::uint32_t>(c);
    c >>= 32;
  }
  r[l.size()] = static_cast<std::uint32_t>(c);
  trim(r);
  return r;
}

// b -= a, for b >= a.
void subtract(limbs& b, const limbs& a) {
  std::int64_t c = 0;
  for (std::size_t k = 0; k < b.size(); ++k) {
    c += static_cast<std::int64_t>(b[k]) - (k < a.size() ? static_cast<std::int64_t>(a[k]) : 0);
    b[k] = static_cast<std::uint32_t>(c);
    c = c < 0 ? -1 : 0;
  }
  trim(b);
}

// a - b for a >= b.
limbs minus(limbs a, const limbs& b) {
  subtract(a, b);
  return a;
}

limbs times(const limbs& a, const limbs& b) {
  if (a.empty() || b.empty()) return {};
  limbs r(a.size() + b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint64_t c = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      c += static_cast<std::uint64_t>(a[i]) * b[j] + r[i + j];
      r[i + j] = static_cast<std::uint32_t>(c);
      c >>= 32;
    }
    r[i + b.size()] = static_cast<std::uint32_t>(c);
  }
  trim(r);
  return r;
}

std::size_t bits(const limbs& a) {
  if (a.empty()) return 0;
  std::size_t n = 32 * (a.size() - 1);
  for (std::uint32_t t = a.back(); t != 0; t >>= 1) ++n;
  return n;
}

std::size_t trailing(const limbs& a) {
  std::size_t n = 0, k = 0;
  while (a[k] == 0) {
    n += 32;
    ++k;
  }
  for (std::uint32_t t = a[k]; (t & 1u) == 0; t >>= 1) ++n;
  return n;
}

limbs shift_right(const limbs& a, std::size_t s) {
  const std::size_t q = s / 32, b = s % 32;
  if (q >= a.size()) return {};
  limbs r(a.size() - q);
  for (std::size_t k = 0; k < r.size(); ++k) {
    std::uint64_t w = a[k + q];
    if (k + q + 1 < a.size()) w |= static_cast<std::uint64_t>(a[k + q + 1]) << 32;
    r[k] = static_cast<std::uint32_t>(w >> b);
  }
  trim(r);
  return r;
}

limbs shift_left(const limbs& a, std::size_t s) {
  if (a.empty()) return {};
  const std::size_t q = s / 32, b = s % 32;
  limbs r(a.size() + q + 1);
  for (std::size_t k = 0; k < a.size(); ++k) {
    const std::uint64_t w = static_cast<std::uint64_t>(a[k]) << b;
    r[k + q] |= static_cast<std::uint32_t>(w);
    r[k + q + 1] |= static_cast<std::uint32_t>(w >> 32);
  }
  trim(r);
  return r;
}

void strip_twos(limbs& a) {
  const std::size_t s = trailing(a), q = s / 32, r = s % 32;
  if (s == 0) return;
  for (std::size_t k = 0; k + q < a.size(); ++k) {
    std::uint64_t w = a[k + q];
    if (k + q + 1 < a.size()) w |= static_cast<std::uint64_t>(a[k + q + 1]) << 32;
    a[k] = static_cast<std::uint32_t>(w >> r);
  }
  a.resize(a.size() - q);
  trim(a);
}

// Binary gcd, in place: only shifts and subtractions.
limbs gcd(limbs a, limbs b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const std::size_t z = std::min(trailing(a), trailing(b));
  strip_twos(a);
  strip_twos(b);
  for (;;) {
    if (compare(a, b) > 0) std::swap(a, b);
    subtract(b, a);
    if (b.empty()) break;
    strip_twos(b);
  }
  return shift_left(a, z);
}

// Sets q = a / d and returns true when d divides a; false otherwise. The
// quotient is found from the low limbs up, by the inverse of d modulo
// 2^32, so there is no trial division.
bool divide(const limbs& a, const limbs& d, limbs& q) {
  const std::size_t z = trailing(d);
  if (a.empty()) {
    q.clear();
    return true;
  }
  if (trailing(a) < z) return false;
  limbs w = shift_right(a, z);
  const limbs e = shift_right(d, z);
  if (w.size() < e.size()) return false;
  const std::size_t qn = w.size() - e.size() + 1;
  w.push_back(0);
  q.assign(qn, 0);
  const std::uint32_t dinv = odd_inverse(e[0]);
  for (std::size_t k = 0; k < qn; ++k) {
    const std::uint32_t qk = w[k] * dinv;
    q[k] = qk;
    std::uint64_t carry = 0;
    std::int64_t borrow = 0;
    for (std::size_t j = k; j < w.size(); ++j) {
      const std::size_t i = j - k;
      if (i >= e.size() && carry == 0 && borrow == 0) break;
      const std::uint64_t p = (i < e.size() ? static_cast<std::uint64_t>(qk) * e[i] : 0) + carry;
      carry = p >> 32;
      const std::int64_t t = static_cast<std::int64_t>(w[j]) -
                             static_cast<std::int64_t>(static_cast<std::uint32_t>(p)) - borrow;
      w[j] = static_cast<std::uint32_t>(t);
      borrow = t < 0 ? 1 : 0;
    }
    if (carry != 0 || borrow != 0) return false;
  }
  for (std::uint32_t x : w)
    if (x != 0) return false;
  trim(q);
  return true;
}

struct big {
  bool neg = false;
  limbs mag;
};

big from(std::int64_t v) {
  big r;
  r.neg = v < 0;
  std::uint64_t u = r.neg ? 0u - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  for (; u != 0; u >>= 32) r.mag.push_back(static_cast<std::uint32_t>(u));
  return r;
}

big operator*(const big& a, const big& b) {
  big r;
  r.mag = times(a.mag, b.mag);
  r.neg = !r.mag.empty() && a.neg != b.neg;
  return r;
}

big operator+(const big& a, const big& b) {
  big r;
  if (a.neg == b.neg) {
    r.mag = plus(a.mag, b.mag);
    r.neg = a.neg;
  } else if (compare(a.mag, b.mag) >= 0) {
    r.mag = minus(a.mag, b.mag);
    r.neg = a.neg;
  } else {
    r.mag = minus(b.mag, a.mag);
    r.neg = b.neg;
  }
  if (r.mag.empty()) r.neg = false;
  return r;
}

bool fits_int(const big& a) {
  if (a.mag.size() > 1) return false;
  if (a.mag.empty()) return true;
  return a.mag[0] <= (a.neg ? 0x80000000u : 0x7fffffffu);
}

int to_int(const big& a) {
  const std::int64_t m = a.mag.empty() ? 0 : static_cast<std::int64_t>(a.mag[0]);
  return static_cast<int>(a.neg ? -m : m);
}

// Divides n elements, not all zero, by the gcd of their magnitudes. The
// gcd of the two shortest is usually the answer already (the rows carry
// a large common factor from the combinations before), so the others are
// first tried by exact division and the gcd is widened only when one fails.
void divide_by_gcd(big* a, int n) {
  int s1 = -1, s2 = -1;
  for (int i = 0; i < n; ++i) {
    if (a[i].mag.empty()) continue;
    if (s1 < 0 || bits(a[i].mag) < bits(a[s1].mag)) {
      s2 = s1;
      s1 = i;
    } else if (s2 < 0 || bits(a[i].mag) < bits(a[s2].mag)) {
      s2 = i;
    }
  }
  limbs g = s2 < 0 ? a[s1].mag : gcd(a[s1].mag, a[s2].mag);
  if (g.size() == 1 && g[0] == 1) return;
  std::vector<limbs> q(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (divide(a[i].mag, g, q[static_cast<std::size_t>(i)])) continue;
    g = gcd(g, a[i].mag);
    if (g.size() == 1 && g[0] == 1) return;
    i = -1;
  }
  for (int i = 0; i < n; ++i) a[i].mag = std::move(q[static_cast<std::size_t>(i)]);
}

// int rows held exactly at any size, for the matrices whose rows outgrow
// int even after the division by their common divisor. The rule for a new
// row is that of int_rows, so every row that fits in int comes out the
// same; the rest are only brought into int at the end.
struct big_rows {
  std::vector<big> d;
  int nc;
  big* row(int r) { return d.data() + detail::area(r, nc); }
  int lead(int r, int from) {
    const big* a = row(r);
    for (int i = from; i < nc; ++i)
      if (!a[i].mag.empty()) return i + 1;
    return nc + 1;
  }
  bool combine(int up, int low, int ln) {
    big* a = row(low);
    const big* b = row(up);
    const big fn = b[ln];
    big fn1 = a[ln];
    fn1.neg = !fn1.neg;
    bool ok = true;
    for (int i = ln; i < nc; ++i) {
      a[i] = a[i] * fn + b[i] * fn1;
      ok = ok && fits_int(a[i]);
    }
    if (ok) return true;
    divide_by_gcd(a + ln, nc - ln);
    return true;
  }
};

// Brings a row of big_rows into int: exactly when it fits, else shifted
// right until its largest element fits, a nonzero element never becoming
// zero, so that the row keeps its lead and its place in the rank.
void store_row(const big* a, int* out, int nc) {
  std::size_t top = 0;
  bool fit = true;
  for (int i = 0; i < nc; ++i) {
    top = std::max(top, bits(a[i].mag));
    fit = fit && fits_int(a[i]);
  }
  const std::size_t s = fit ? 0 : top - 31;
  for (int i = 0; i < nc; ++i) {
    if (a[i].mag.empty()) {
      out[i] = 0;
      continue;
    }
    big t;
    t.neg = a[i].neg;
    t.mag = shift_right(a[i].mag, s);
    if (t.mag.empty()) t.mag.push_back(1);
    out[i] = to_int(t);
  }
}

// The reduction of an int matrix over big_rows, written to out in the
// order of the pairs. The limbs come from the heap through std::vector;
// running out of it is the exhausted-memory end of step().
void reduce_big(const int* src, int nrows, int ncols, int* pairs, int* out) {
  try {
    big_rows rows;
    rows.nc = ncols;
    rows.d.resize(detail::area(nrows, ncols));
    for (std::size_t k = 0; k < rows.d.size(); ++k) rows.d[k] = from(src[k]);
    reduce(rows, nrows, ncols, pairs);
    for (int n = 0; n < nrows; ++n)
      store_row(rows.row(row_of(pairs, n)), out + detail::area(n, ncols), ncols);
  } catch (const std::exception&) {
    detail::out_of_memory(kPairsNoMemory);
  }
}

template <class E>
struct rows_of {
  using type = fp_rows<E>;
};
template <>
struct rows_of<int> {
  using type = int_rows;
};

// Copies the rows of src into dst in the order of the pairs.
template <class E>
void permute(const E* src, E* dst, int nrows, int ncols, const int* pairs) {
  for (int n = 0; n < nrows; ++n) {
    const E* s = src + detail::area(row_of(pairs, n), ncols);
    std::copy(s, s + ncols, dst + detail::area(n, ncols));
  }
}

template <class E>
using wide = detail::wide_t<E>;

// Closed forms of the 2 x 2 and 3 x 3 determinants of the elements a(i, j),
// counted from 0, left to right in the wide type and not rounded to E.
template <class E, class At>
wide<E> det2(At a) {
  using W = wide<E>;
  return detail::sub<W>(detail::mul<W>(a(0, 0), a(1, 1)), detail::mul<W>(a(0, 1), a(1, 0)));
}

template <class E, class At>
wide<E> det3(At a) {
  using W = wide<E>;
  using detail::add;
  using detail::mul;
  using detail::sub;
  const W m1 = sub<W>(mul<W>(a(1, 1), a(2, 2)), mul<W>(a(1, 2), a(2, 1)));
  const W m2 = sub<W>(mul<W>(a(1, 0), a(2, 2)), mul<W>(a(1, 2), a(2, 0)));
  const W m3 = sub<W>(mul<W>(a(1, 0), a(2, 1)), mul<W>(a(1, 1), a(2, 0)));
  return add<W>(sub<W>(mul<W>(m1, a(0, 0)), mul<W>(m2, a(0, 1))), mul<W>(m3, a(0, 2)));
}

// The determinant modulo 2^32 by elimination over the integers modulo
// 2^32. A pivot with the fewest factors of two divides (modulo 2^32) every
// element below it, so only row subtractions and exchanges are needed.
int det_mod32(const int* d, int n) {
  buffer<std::uint32_t> a(detail::area(n, n), kMatrixNoMemory);
  for (std::size_t k = 0, e = detail::area(n, n); k < e; ++k)
    a[k] = static_cast<std::uint32_t>(d[k]);
  auto at = [&](int i, int j) -> std::uint32_t& {
    return a[detail::area(i, n) + static_cast<std::size_t>(j)];
  };
  std::uint32_t det = 1;
  for (int c = 0; c < n; ++c) {
    int p = -1, best = 32;
    for (int i = c; i < n; ++i)
      if (at(i, c) != 0 && ctz(at(i, c)) < best) {
        best = ctz(at(i, c));
        p = i;
      }
    if (p < 0) return 0;
    if (p != c) {
      for (int j = c; j < n; ++j) std::swap(at(p, j), at(c, j));
      det = 0u - det;
    }
    const std::uint32_t inv = odd_inverse(at(c, c) >> best);
    for (int i = c + 1; i < n; ++i) {
      if (at(i, c) == 0) continue;
      const std::uint32_t f = (at(i, c) >> best) * inv;
      for (int j = c; j < n; ++j) at(i, j) -= f * at(c, j);
    }
    det *= at(c, c);
  }
  return static_cast<int>(det);
}

// The cofactor expansion along the first row, with every minor evaluated
// once: a minor is fixed by the columns it keeps (its rows are the last
// ones), so it is a bitmask, and each minor's value comes from those with
// one column fewer, which are smaller masks. The arithmetic and its order
// are those of the recursive expansion, so the result is the same to the
// last bit, in 2^n values instead of n!/6 evaluations.
template <class E>
E det_minors(const E* d, int n) {
  using W = wide<E>;
  const std::size_t full = (std::size_t{1} << n) - 1;
  buffer<W> v(full + 1, kMatrixNoMemory);
  int cols[32];
  for (std::size_t mask = 7; mask <= full; ++mask) {
    int k = 0;
    for (int j = 0; j < n; ++j)
      if ((mask >> j) & 1u) cols[k++] = j;
    if (k < 3) continue;
    const int r = n - k;
    auto el = [&](int i, int j) -> W {
      return static_cast<W>(d[detail::area(r + i, n) + static_cast<std::size_t>(cols[j])]);
    };
    if (k == 3) {
      v[mask] = det3<E>(el);
      continue;
    }
    E res = E(0);
    for (int c = 0; c < k; ++c) {
      const W term = el(0, c) * v[mask & ~(std::size_t{1} << cols[c])];
      res = static_cast<E>(c % 2 == 0 ? static_cast<W>(res) + term : static_cast<W>(res) - term);
    }
    v[mask] = static_cast<W>(res);
  }
  return static_cast<E>(v[full]);
}

constexpr int kExpansionLimit = 8;

// Element division of canon(): truncating for int, where INT_MIN / -1
// would overflow and is taken modulo 2^32 instead.
template <class E>
E quotient(E x, E t) {
  return detail::clean(static_cast<E>(static_cast<wide<E>>(x) / static_cast<wide<E>>(t)));
}
template <>
int quotient(int x, int t) {
  return t == -1 ? detail::neg(x) : x / t;
}

// m(j, n) - m(i, n) * t of canon(), formed in the wide type.
template <class E>
E cleared(E x, E y, E t) {
  using W = wide<E>;
  return detail::clean(static_cast<E>(static_cast<W>(x) - static_cast<W>(y) * static_cast<W>(t)));
}
template <>
int cleared(int x, int y, int t) {
  return detail::sub(x, detail::mul(y, t));
}

// step() of the nrows x ncols rows of src, written to out; whether a
// floating-point row had to be rescaled. The rows are reduced in a copy of
// their own, with the pair block beside it.
template <class E>
bool step_into(const E* src, E* out, int nrows, int ncols) {
  const std::size_t size = detail::area(nrows, ncols);
  buffer<E> work(size, kMatrixNoMemory);
  std::copy(src, src + size, work.p);
  buffer<int> pairs(at(nrows), kPairsNoMemory);
  typename rows_of<E>::type rows;
  rows.d = work.p;
  rows.nc = ncols;
  const bool fp = !std::is_same_v<E, int> && nrows > 1;
  buffer<double> w(fp ? static_cast<std::size_t>(ncols) : 0, kPairsNoMemory);
  if constexpr (!std::is_same_v<E, int>) {
    rows.w = w.p;
    rows.nr = nrows;
    // Wide rows come from the heap through std::vector.
    try {
      reduce(rows, nrows, ncols, pairs.p);
    } catch (const std::exception&) {
      detail::out_of_memory(kPairsNoMemory);
    }
    for (int n = 0; n < nrows; ++n) rows.put(row_of(pairs.p, n), out + detail::area(n, ncols));
  } else {
    if (reduce(rows, nrows, ncols, pairs.p))
      permute(work.p, out, nrows, ncols, pairs.p);
    else
      reduce_big(src, nrows, ncols, pairs.p, out);
  }
  return rows.scaled;
}

// canon() after step(): each pivot row divided by its pivot, then the
// elements above each pivot cleared, on a row-major stepped block.
template <class E>
void canon_rows(E* d, int nrows, int nc) {
  block_rows<E> rows{d, nc};
  for (int i = 0; i < nrows; ++i) {
    const int k = rows.lead(i);
    if (k > nc) continue;
    E* a = rows.row(i);
    const E t = a[k - 1];
    if (detail::eq(t, E(1))) continue;
    for (int j = 0; j < nc; ++j) a[j] = quotient(a[j], t);
  }
  for (int i = 0; i < nrows; ++i) {
    const int k = rows.lead(i);
    if (k > nc) continue;
    const E* p = rows.row(i);
    for (int j = 0; j < i; ++j) {
      E* a = rows.row(j);
      if (detail::is_zero(a[k - 1])) continue;
      const E t = a[k - 1];
      for (int n = 0; n < nc; ++n) a[n] = cleared(a[n], p[n], t);
    }
  }
}

// The n x n matrix d in double for LU with partial pivoting. Where double
// elements lie so far from 1 that the elimination could leave double's
// range, rows and then columns are scaled by powers of two (exact, and
// undone on the results): a(i, j) = d(i, j) * 2^(rs[i] + cs[j]). Elsewhere
// the pivots are those of the matrix as it is.
template <class E>
void lu_load(const E* d, int n, double* a, int* rs, int* cs) {
  const std::size_t nn = detail::area(n, n);
  for (std::size_t k = 0; k < nn; ++k) a[k] = static_cast<double>(d[k]);
  std::fill(rs, rs + n, 0);
  std::fill(cs, cs + n, 0);
  if constexpr (std::is_same_v<E, double>) {
    double mx = 0, mn = HUGE_VAL;
    for (std::size_t k = 0; k < nn; ++k) {
      const double m = std::fabs(a[k]);
      if (m > 0 && m <= DBL_MAX) {
        mx = std::max(mx, m);
        mn = std::min(mn, m);
      }
    }
    if (mx <= 0x1p300 && mn >= 0x1p-300) return;
    // Each row, then each column, centred between its largest and smallest
    // nonzero magnitudes, so that neither end is pushed out of the range.
    auto scale = [&](int* s, std::size_t step, std::size_t stride) {
      for (int i = 0; i < n; ++i) {
        double* p = a + static_cast<std::size_t>(i) * step;
        double top = 0, low = HUGE_VAL;
        for (int j = 0; j < n; ++j) {
          const double m = std::fabs(p[static_cast<std::size_t>(j) * stride]);
          if (m > 0 && m <= DBL_MAX) {
            top = std::max(top, m);
            low = std::min(low, m);
          }
        }
        if (top == 0) continue;
        s[i] = -(std::ilogb(top) + std::ilogb(low)) / 2;
        for (int j = 0; j < n; ++j)
          p[static_cast<std::size_t>(j) * stride] =
              std::ldexp(p[static_cast<std::size_t>(j) * stride], s[i]);
      }
    };
    const auto un = static_cast<std::size_t>(n);
    scale(rs, un, 1);
    scale(cs, 1, un);
  }
}

// LU with partial pivoting of the row-major n x n block a, in place: the
// unit lower factor's multipliers below the diagonal, the upper factor on
// and above it. Row i of the factors is row perm[i] of the matrix. The
// sign of the permutation, or 0 when a pivot is zero (the elimination then
// goes on, giving infinities and NaNs).
int lu_factor(double* a, int n, int* perm) {
  auto at = [&](int i) { return a + detail::area(i, n); };
  int sign = 1;
  for (int i = 0; i < n; ++i) perm[i] = i;
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int i = c + 1; i < n; ++i)
      if (std::fabs(at(i)[c]) > std::fabs(at(p)[c])) p = i;
    if (!(std::fabs(at(p)[c]) > 0)) sign = 0;
    if (p != c) {
      std::swap_ranges(at(p), at(p) + n, at(c));
      std::swap(perm[p], perm[c]);
      sign = -sign;
    }
    const double* u = at(c);
    for (int i = c + 1; i < n; ++i) {
      double* r = at(i);
      const double f = r[c] / u[c];
      r[c] = f;
      for (int j = c + 1; j < n; ++j) r[j] -= f * u[j];
    }
  }
  return sign;
}

// The determinant by LU with partial pivoting in double. The product of
// the pivots is kept as a mantissa and a separate exponent, so that it
// leaves the range only where the determinant itself does.
template <class E>
E det_lu(const E* d, int n) {
  buffer<double> a(detail::area(n, n), kMatrixNoMemory);
  buffer<int> idx(3 * static_cast<std::size_t>(n), kMatrixNoMemory);
  int* rs = idx.p + n;
  int* cs = rs + n;
  lu_load(d, n, a.p, rs, cs);
  const int sign = lu_factor(a.p, n, idx.p);
  if (sign == 0) return E(0);
  double m = sign;
  long e = 0;
  for (int c = 0; c < n; ++c) {
    int k = 0;
    m = std::frexp(m * a[detail::area(c, n) + static_cast<std::size_t>(c)], &k);
    e += k;
    e -= rs[c] + cs[c];
  }
  e = std::clamp(e, -4000L, 4000L);
  const double r = e < DBL_MIN_EXP - 60
                       ? std::ldexp(std::ldexp(m, DBL_MIN_EXP), static_cast<int>(e) - DBL_MIN_EXP)
                       : std::ldexp(m, static_cast<int>(e));
  return static_cast<E>(r);
}

// c = a b for row-major n x n blocks.
void product(const double* a, const double* b, double* c, int n) {
  const auto un = static_cast<std::size_t>(n);
  std::fill(c, c + un * un, 0.0);
  for (std::size_t i = 0; i < un; ++i)
    for (std::size_t k = 0; k < un; ++k) {
      const double f = a[i * un + k];
      for (std::size_t j = 0; j < un; ++j) c[i * un + j] += f * b[k * un + j];
    }
}

// x = hi + lo exactly for the product of a and b (Dekker's product, with
// Veltkamp's split; no fused multiply-add needed).
inline void two_product(double a, double b, double& hi, double& lo) {
  constexpr double split = 0x1p27 + 1;
  const double ca = split * a, cb = split * b;
  const double ah = ca - (ca - a), al = a - ah;
  const double bh = cb - (cb - b), bl = b - bh;
  hi = a * b;
  lo = ((ah * bh - hi) + ah * bl + al * bh) + al * bl;
}

// r = I - a x, each element as if summed in twice the precision of double
// and rounded once; its largest magnitude.
double residual(const double* a, const double* x, double* r, int n) {
  const auto un = static_cast<std::size_t>(n);
  double mx = 0;
  for (std::size_t i = 0; i < un; ++i)
    for (std::size_t j = 0; j < un; ++j) {
      double s = i == j ? 1.0 : 0.0, c = 0;
      for (std::size_t k = 0; k < un; ++k) {
        double p = 0, e = 0;
        two_product(a[i * un + k], x[k * un + j], p, e);
        const double t = s - p;
        const double z = t - s;
        c += ((s - (t - z)) - (p + z)) - e;
        s = t;
      }
      r[i * un + j] = s + c;
      mx = std::max(mx, std::fabs(s + c));
    }
  return mx;
}

// The inverse of the n x n matrix d by LU with partial pivoting in double,
// each element rounded once to E; elements beyond E's range become
// infinities. Partial pivoting keeps the multipliers at most 1. For double
// one step of iterative refinement, X + X (I - A X), is kept where it
// lowers max |I - A X|. The substitutions run on whole rows of the inverse
// at a time, so that the inner loops are independent element updates.
template <class E>
void inverse_lu(const E* d, int n, E* out) {
  const std::size_t nn = detail::area(n, n);
  const auto un = static_cast<std::size_t>(n);
  buffer<double> a(nn, kMatrixNoMemory);
  buffer<double> lu(nn, kMatrixNoMemory);
  buffer<double> x(nn, kMatrixNoMemory);
  buffer<int> idx(3 * un, kMatrixNoMemory);
  int* perm = idx.p;
  int* rs = perm + n;
  int* cs = rs + n;
  lu_load(d, n, a.p, rs, cs);
  std::copy(a.p, a.p + nn, lu.p);
  lu_factor(lu.p, n, perm);
  auto lu_row = [&](int i) { return lu.p + detail::area(i, n); };
  auto x_row = [&](int i) { return x.p + detail::area(i, n); };
  // X = U^-1 L^-1 P, row by row: first L Y = P from the top, then U X = Y
  // from the bottom, in place.
  for (int i = 0; i < n; ++i) {
    double* y = x_row(i);
    y[perm[i]] = 1;
    for (int k = 0; k < i; ++k) {
      const double f = lu_row(i)[k];
      const double* yk = x_row(k);
      for (std::size_t j = 0; j < un; ++j) y[j] -= f * yk[j];
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    double* y = x_row(i);
    for (int k = i + 1; k < n; ++k) {
      const double f = lu_row(i)[k];
      const double* xk = x_row(k);
      for (std::size_t j = 0; j < un; ++j) y[j] -= f * xk[j];
    }
    const double piv = lu_row(i)[i];
    for (std::size_t j = 0; j < un; ++j) y[j] /= piv;
  }
  if constexpr (std::is_same_v<E, double>) {
    // Rounded once to float, the double values are already as close as
    // float allows, so only double is refined.
    double* r = lu.p;
    const double before = residual(a.p, x.p, r, n);
    buffer<double> x1(nn, kMatrixNoMemory);
    product(x.p, r, x1.p, n);
    for (std::size_t k = 0; k < nn; ++k) x1[k] += x[k];
    if (residual(a.p, x1.p, r, n) < before) std::copy(x1.p, x1.p + nn, x.p);
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const std::size_t k = detail::area(i, n) + static_cast<std::size_t>(j);
      const int s = cs[i] + rs[j];
      out[k] = detail::clean(static_cast<E>(s == 0 ? x[k] : std::ldexp(x[k], s)));
    }
}

}  // namespace

template <class E>
int Matrix<E>::lead(int row) const {
  if (row < 1 || row > _nrows) {
    std::cerr << "Subscript out of range - Matrix::lead(" << row << ")!\n";
    return -1;
  }
  const E* a = data + detail::area(row - 1, _ncols);
  for (int i = 0; i < _ncols; ++i)
    if (!detail::is_zero(a[i])) return i + 1;
  return _ncols + 1;
}

template <class E>
BOOL Matrix<E>::stepped() const {
  int l2 = lead(1);
  for (int n = 2; n <= _nrows; ++n) {
    const int l1 = l2;
    l2 = lead(n);
    if (l2 < l1) return FALSE;
    if (l1 == l2 && l2 != _ncols + 1) return FALSE;
  }
  return TRUE;
}

template <class E>
Matrix<E> Matrix<E>::step() const {
  Matrix r(_nrows, _ncols);
  if (_nrows == 0)
    stepped();  // what the first test of a matrix without rows reports
  else
    step_into(data, r.data, _nrows, _ncols);
  return r;
}

template <class E>
Matrix<E> Matrix<E>::canon() const {
  Matrix m = step();
  canon_rows(m.data, _nrows, _ncols);
  return m;
}

template <class E>
int Matrix<E>::rank() const {
  const Matrix m = step();
  for (int i = _nrows; i >= 1; --i)
    if (m.lead(i) != _ncols + 1) return i;
  return 0;
}

template <class E>
E Matrix<E>::det() const {
  if (!square()) {
    std::cerr << "Can't calculate determinant of non-square matrix!\n";
    return E(0);
  }
  const int n = _nrows;
  auto el = [&](int i, int j) -> wide<E> {
    return static_cast<wide<E>>(data[detail::area(i, n) + static_cast<std::size_t>(j)]);
  };
  if (n == 1) return data[0];
  if (n == 2) return detail::clean(static_cast<E>(det2<E>(el)));
  if (n == 3) return detail::clean(static_cast<E>(det3<E>(el)));
  if (n == 0) return E(0);
  if constexpr (std::is_same_v<E, int>) {
    return det_mod32(data, n);
  } else {
    if (n <= kExpansionLimit) return detail::clean(det_minors(data, n));
    return detail::clean(det_lu(data, n));
  }
}

template <class E>
Matrix<E> Matrix<E>::inv() const {
  Matrix zero(1, 1);
  if (!square()) {
    std::cerr << "Attempting to invert a non-square matrix!\n";
    return zero;
  }
  const int n = _nrows;
  if constexpr (!std::is_same_v<E, int>) {
    if (n > 0) {
      // With unbounded exponents the left half of [A | I] goes through the
      // steps of A itself, so A's rank decides.
      if (rank() < n) {
        std::cerr << "Attempting to invert a singular matrix!\n";
        return zero;
      }
      Matrix r(n, n);
      inverse_lu(data, n, r.data);
      return r;
    }
  }
  if (n > INT_MAX / 2) detail::out_of_memory(kMatrixNoMemory);
  Matrix M(n, 2 * n);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      M(i, j) = (*this)(i, j);
      M(i, j + n) = i == j ? E(1) : E(0);
    }
  }
  M = M.canon();
  if (M.lead(n) > n) {
    std::cerr << "Attempting to invert a singular matrix!\n";
    return zero;
  }
  Matrix Ret(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) Ret(i, j) = M(i, j + n);
  return Ret;
}

template <class E>
BOOL Matrix<E>::reg() const {
  if (!square()) return FALSE;
  return rank() == _nrows ? TRUE : FALSE;
}

template <class E>
BOOL Matrix<E>::sing() const {
  if (!square()) return FALSE;
  return rank() != _nrows ? TRUE : FALSE;
}

// Explicit instantiations of the members defined in this file.
template int Matrix<int>::lead(int) const;
template int Matrix<float>::lead(int) const;
template int Matrix<double>::lead(int) const;
template BOOL Matrix<int>::stepped() const;
template BOOL Matrix<float>::stepped() const;
template BOOL Matrix<double>::stepped() const;
template Matrix<int> Matrix<int>::step() const;
template Matrix<float> Matrix<float>::step() const;
template Matrix<double> Matrix<double>::step() const;
template Matrix<int> Matrix<int>::canon() const;
template Matrix<float> Matrix<float>::canon() const;
template Matrix<double> Matrix<double>::canon() const;
template int Matrix<int>::rank() const;
template int Matrix<float>::rank() const;
template int Matrix<double>::rank() const;
template int Matrix<int>::det() const;
template float Matrix<float>::det() const;
template double Matrix<double>::det() const;
template Matrix<int> Matrix<int>::inv() const;
template Matrix<float> Matrix<float>::inv() const;
template Matrix<double> Matrix<double>::inv() const;
template BOOL Matrix<int>::reg() const;
template BOOL Matrix<float>::reg() const;
template BOOL Matrix<double>::reg() const;
template BOOL Matrix<int>::sing() const;
template BOOL Matrix<float>::sing() const;
template BOOL Matrix<double>::sing() const;

}  // namespace zu
