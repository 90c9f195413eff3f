// The row reduction's plain steps (those of tests/reference.h: a stable sort
// by lead, then each row combined with the one above it while they share a
// lead) carried out in a floating-point format of the element type's
// precision with an exponent that never overflows or underflows. Float rows
// are combined as the library combines them: the products exactly in double,
// their sum rounded to double and then to float's 24 bits. What the steps
// give here is what the library's leads, ranks and verdicts must match on
// every input, and its stepped rows up to a power of two per row wherever a
// row's elements fit the type's range together. Only the standard library
// is used; build with -ffp-contract=off.

#ifndef ZUMATRIX_TESTS_UNBOUNDED_H
#define ZUMATRIX_TESTS_UNBOUNDED_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "reference.h"

namespace unbounded {

// m * 2^e, with 1 <= |m| < 2 when finite and nonzero; zeros, infinities and
// NaNs are m alone, with e = 0.
struct num {
  double m = 0;
  long e = 0;
};

inline bool finite_nonzero(num a) { return std::isfinite(a.m) && a.m != 0; }

// m * 2^e from any m of a normal double's magnitude.
inline num normal(double m, long e) {
  if (!std::isfinite(m) || m == 0) return {m, 0};
  int k = 0;
  const double f = std::frexp(m, &k);
  return {2 * f, e + k - 1};
}

inline num from(double x) { return normal(x, 0); }

// Each operation rounds once to double's 53 bits, like the hardware's, but
// at any exponent.
inline num mul(num a, num b) {
  if (!finite_nonzero(a) || !finite_nonzero(b)) return {a.m * b.m, 0};
  return normal(a.m * b.m, a.e + b.e);
}

inline num div(num a, num b) {
  if (!finite_nonzero(a) || !finite_nonzero(b)) return {a.m / b.m, 0};
  return normal(a.m / b.m, a.e - b.e);
}

inline num add(num a, num b) {
  if (!std::isfinite(a.m) || !std::isfinite(b.m)) return {a.m + b.m, 0};
  if (a.m == 0) return b.m == 0 ? num{a.m + b.m, 0} : b;
  if (b.m == 0) return a;
  if (a.e < b.e) std::swap(a, b);
  // Below 2^-59 of a, b is less than half an ulp of a, even where a is a
  // power of two that it lowers; nearer, its shifted mantissa is exact.
  if (a.e - b.e > 60) return a;
  return normal(a.m + std::ldexp(b.m, static_cast<int>(b.e - a.e)), a.e);
}

inline num neg(num a) { return {-a.m, a.e}; }

// Rounded once more, to the mantissa of E.
template <class E>
num narrow(num a) {
  if constexpr (std::is_same_v<E, float>) {
    if (!finite_nonzero(a)) return a;
    return normal(static_cast<double>(static_cast<float>(a.m)), a.e);
  } else {
    return a;
  }
}

// -0 and NaN count as zero, as in the library.
inline bool is_zero(num a) { return !(a.m < 0 || a.m > 0); }

// x * fn + y * fn1 as the library forms it for rows of E.
template <class E>
num combine(num x, num fn, num y, num fn1) {
  return narrow<E>(add(mul(x, fn), mul(y, fn1)));
}

// The number x * 2^s in E, rounded once (so subnormal when it falls there).
template <class E>
E to(num x, long s) {
  if (!finite_nonzero(x)) return static_cast<E>(x.m);
  const long e = std::clamp(x.e + s, -1200L, 1200L);
  return static_cast<E>(std::ldexp(x.m, static_cast<int>(e)));
}

using matrix = ref::matrix<num>;

template <class E>
matrix from(const ref::matrix<E>& a) {
  matrix m(a.rows, a.cols);
  for (std::size_t k = 0; k < a.a.size(); ++k) m.a[k] = from(static_cast<double>(a.a[k]));
  return m;
}

inline int lead(const matrix& m, int row) {
  for (int i = 1; i <= m.cols; ++i)
    if (!is_zero(m(row, i))) return i;
  return m.cols + 1;
}

inline bool stepped(const matrix& m) {
  for (int n = 2; n <= m.rows; ++n) {
    const int l1 = lead(m, n - 1), l2 = lead(m, n);
    if (l2 < l1 || (l1 == l2 && l2 != m.cols + 1)) return false;
  }
  return true;
}

// The stepped form of rows of E, pass by pass as in ref::step.
template <class E>
matrix step(const ref::matrix<E>& a) {
  matrix m = from(a);
  std::vector<std::pair<int, int>> order(static_cast<std::size_t>(m.rows));
  while (!stepped(m)) {
    for (int n = 1; n <= m.rows; ++n) order[static_cast<std::size_t>(n - 1)] = {lead(m, n), n};
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& p, const auto& q) { return p.first < q.first; });
    const matrix was = m;
    for (int n = 1; n <= m.rows; ++n)
      for (int i = 1; i <= m.cols; ++i)
        m(n, i) = was(order[static_cast<std::size_t>(n - 1)].second, i);
    for (int n = 2; n <= m.rows; ++n) {
      const int ln = lead(m, n), lu = lead(m, n - 1);
      if (lu < ln || (lu == ln && ln == m.cols + 1)) continue;
      if (lu > ln) break;
      const num fn = m(n - 1, ln), fn1 = neg(m(n, ln));
      for (int i = ln; i <= m.cols; ++i) m(n, i) = combine<E>(m(n, i), fn, m(n - 1, i), fn1);
    }
  }
  return m;
}

// The leads of a stepped form, row by row.
inline std::vector<int> leads(const matrix& m) {
  std::vector<int> l;
  for (int n = 1; n <= m.rows; ++n) l.push_back(lead(m, n));
  return l;
}

inline int rank(const matrix& m) {
  int r = 0;
  for (int n = 1; n <= m.rows; ++n)
    if (lead(m, n) <= m.cols) r = n;
  return r;
}

// Whether row `row` of the library's stepped form, got(j) for j = 1 to
// cols, is row `row` of m scaled by one power of two, element for element
// (NaNs alike). Only rows whose finite nonzero elements span less than the
// normal range of E are asked, so that the scale can hold every element.
template <class E, class Got>
bool same_row(const matrix& m, int row, Got got) {
  long hi = std::numeric_limits<long>::min(), lo = std::numeric_limits<long>::max();
  for (int j = 1; j <= m.cols; ++j) {
    if (!finite_nonzero(m(row, j))) continue;
    hi = std::max(hi, m(row, j).e);
    lo = std::min(lo, m(row, j).e);
  }
  if (lo > hi) hi = lo = 0;
  if (hi - lo >= std::numeric_limits<E>::max_exponent - std::numeric_limits<E>::min_exponent)
    return true;
  long s = 0;
  for (int j = 1; j <= m.cols; ++j) {
    const E x = got(j);
    if (std::isfinite(x) && x != 0) {
      s = std::ilogb(x) - m(row, j).e;
      break;
    }
  }
  for (int j = 1; j <= m.cols; ++j) {
    const E want = to<E>(m(row, j), s), x = got(j);
    if (std::isnan(want) ? !std::isnan(x) : std::memcmp(&want, &x, sizeof x) != 0) return false;
  }
  return true;
}

}  // namespace unbounded

#endif  // ZUMATRIX_TESTS_UNBOUNDED_H
