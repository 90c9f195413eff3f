// The determinant: closed forms up to 2 x 2; for int the closed form of
// 3 x 3 and elimination modulo 2^32; for float and double LU from 3 x 3
// on, except where the cofactor expansion is exact or meets a NaN or an
// infinity (up to kExpansionLimit, 8 x 8).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <type_traits>
#include <utility>

#include "det_fp.h"
#include "det_int.h"
#include "detail.h"
#include "lu.h"
#include "rank_fp.h"
#include "zumatrix.h"

namespace zu {

namespace detail {

namespace {

// Closed forms of the 2 x 2 and 3 x 3 determinants of the elements a(i, j),
// counted from 0, left to right in the wide type and not rounded to E.
template <class E, class At>
wide_t<E> det2(At a) {
  using W = wide_t<E>;
  return sub<W>(mul<W>(a(0, 0), a(1, 1)), mul<W>(a(0, 1), a(1, 0)));
}

template <class E, class At>
wide_t<E> det3(At a) {
  using W = wide_t<E>;
  const W m1 = sub<W>(mul<W>(a(1, 1), a(2, 2)), mul<W>(a(1, 2), a(2, 1)));
  const W m2 = sub<W>(mul<W>(a(1, 0), a(2, 2)), mul<W>(a(1, 2), a(2, 0)));
  const W m3 = sub<W>(mul<W>(a(1, 0), a(2, 1)), mul<W>(a(1, 1), a(2, 0)));
  return add<W>(sub<W>(mul<W>(m1, a(0, 0)), mul<W>(m2, a(0, 1))), mul<W>(m3, a(0, 2)));
}

// The cofactor expansion along the first row, with every minor evaluated
// once: a minor is fixed by the columns it keeps (its rows are the last
// ones), so it is a bitmask, and each minor's value comes from those with
// one column fewer, which are smaller masks. The arithmetic and its order
// are those of the recursive expansion, so the result is the same to the
// last bit, in 2^n values instead of n!/6 evaluations.
template <class E>
E det_minors(const E* d, int n) {
  using W = wide_t<E>;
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
      return static_cast<W>(d[area(r + i, n) + static_cast<std::size_t>(cols[j])]);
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

// LU with partial pivoting in double, for sizes where the expansion's
// 2^n minors would cost more than an elimination; NaN where an element is
// not finite.
template <class E>
E det_lu(const E* d, int n) {
  lu f(n);
  const bool regular = f.factor(d);
  if (!f.finite()) return std::numeric_limits<E>::quiet_NaN();
  if (!regular) return E(0);
  return f.det<E>();
}

constexpr int kExpansionLimit = 8;

// The exact determinant is tried up to this size where its bound needs at
// most kExactPrimes primes: integers of a few bits, after scaling.
constexpr int kExactLimit = 24;
constexpr int kExactPrimes = 8;

// The exponent of the lowest set bit of a finite nonzero x.
int lowest_bit(double x) {
  int e = 0;
  const double m = std::frexp(std::fabs(x), &e);
  auto u = static_cast<std::uint64_t>(std::ldexp(m, 53));
  int t = 0;
  for (; (u & 1u) == 0; u >>= 1) ++t;
  return e - 53 + t;
}

// Whether the expansion of d makes no rounding. Scaled by a power of two
// each, the rows become integers, and the expansion of the scaled matrix
// is that of d scaled (every value it forms combines the same rows), so it
// is exact where every minor, product and running sum it forms fits in the
// type's digits. Each is at most the permanent of the scaled |d|, bounded
// both by the product of the rows' sums of magnitudes and by n! times the
// product of their largest magnitudes (each bound of a minor at most that
// of the whole, integer rows being at least 1); the spare bit of the limit
// covers the rounding of the bounds themselves. Scales that could take a
// value out of the normal range are refused.
template <class E>
bool expansion_exact(const E* d, int n) {
  const double limit = std::ldexp(1.0, std::numeric_limits<E>::digits - 1);
  double sums = 1, tops = 1;
  long scale = 0;
  for (int i = 0; i < n; ++i) {
    const E* row = d + area(i, n);
    int low = INT_MAX;
    for (int j = 0; j < n; ++j)
      if (row[j] != 0) low = std::min(low, lowest_bit(static_cast<double>(row[j])));
    if (low == INT_MAX) return true;
    double sum = 0, top = 0;
    for (int j = 0; j < n; ++j) {
      const double m = std::ldexp(std::fabs(static_cast<double>(row[j])), -low);
      sum += m;
      top = std::max(top, m);
    }
    sums *= sum;
    tops *= top * (i + 1);
    scale += std::labs(static_cast<long>(low));
  }
  return std::min(sums, tops) <= limit && scale <= std::numeric_limits<E>::max_exponent / 2;
}

// Whether every element of d is finite.
template <class E>
bool all_finite(const E* d, int n) {
  // No exit in the loop, which then runs as vectors.
  bool finite = true;
  for (std::size_t k = 0, e = area(n, n); k < e; ++k)
    finite &= std::fabs(d[k]) <= std::numeric_limits<E>::max();
  return finite;
}

// The expansion: the closed form of 3 x 3 or the table of minors.
template <class E>
E expansion(const E* d, int n) {
  if (n > 3) return det_minors(d, n);
  return static_cast<E>(det3<E>([&](int i, int j) {
    return static_cast<wide_t<E>>(d[area(i, n) + static_cast<std::size_t>(j)]);
  }));
}

}  // namespace

}  // namespace detail

template <class E>
E Matrix<E>::det() const {
  if (!square()) {
    std::cerr << "Can't calculate determinant of non-square matrix!\n";
    return E(0);
  }
  const int n = _nrows;
  auto el = [&](int i, int j) -> detail::wide_t<E> {
    return static_cast<detail::wide_t<E>>(data[detail::area(i, n) + static_cast<std::size_t>(j)]);
  };
  // The one NaN, whatever the bits of a NaN element.
  if (n == 1) return detail::clean(data[0]);
  if (n == 0) return E(0);
  if constexpr (std::is_same_v<E, int>) {
    if (n == 2) return static_cast<E>(detail::det2<E>(el));
    if (n == 3) return static_cast<E>(detail::det3<E>(el));
    return detail::det_mod32(data, n);
  } else {
    // LU would turn a NaN or an infinity into anything, zero included;
    // the expansion carries them as its arithmetic does, and beyond its
    // sizes the determinant is NaN.
    const bool finite = detail::all_finite(data, n);
    if (n == 2 && !finite) return detail::clean(static_cast<E>(detail::det2<E>(el)));
    if (n > 2 && n <= detail::kExpansionLimit && (!finite || detail::expansion_exact(data, n))) {
      const E x = detail::expansion(data, n);
      // Exact but for a zero row, beside which the others may overflow.
      return finite && x != x ? E(0) : detail::clean(x);
    }
    E exact;
    if (!finite) return detail::clean(detail::det_lu(data, n));
    if (n <= detail::kExactLimit && detail::det_exact(data, n, detail::kExactPrimes, exact))
      return exact;
    const E x = detail::clean(detail::det_lu(data, n));
    // A zero pivot, or products that LU could not keep, whatever the size:
    // singular by the exact rank, else the exact value.
    if (!(x < 0 || x > 0)) {
      if (detail::rank_exact(data, n, n) < n) return E(0);
      detail::det_exact(data, n, INT_MAX, exact);
      return exact;
    }
    return x;
  }
}

// Explicit instantiations for every element type.
#define ZU_INSTANTIATE(E) template E Matrix<E>::det() const;
ZU_FOR_EACH_ELEMENT(ZU_INSTANTIATE)
#undef ZU_INSTANTIATE

}  // namespace zu
