// The row reduction's plain steps (those of tests/reference.h: a stable sort
// by lead, then each row combined with the one above it while they share a
// lead) and the canonical form after them, carried out in MPFR with its
// exponent range widened to the extremes: the type's precision with an
// exponent that never overflows or underflows. Each element is formed as
// the plain steps form it: the products and their sum, or a quotient, at
// double's 53 bits, then, for float, rounded to 24 bits when stored. What
// the steps give here is what the library's leads, ranks, verdicts and
// canonical forms must match on every input, and its stepped rows up to a
// power of two per row wherever a row's elements fit the type's range
// together. Link MPFR (and GMP).

#ifndef ZUMATRIX_TESTS_UNBOUNDED_H
#define ZUMATRIX_TESTS_UNBOUNDED_H

#include <mpfr.h>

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

// The precision every intermediate result is carried in.
constexpr mpfr_prec_t kWide = 53;

// The widest exponent range MPFR has, set before the first number is made.
inline void widen() {
  static const bool once = [] {
    mpfr_set_emin(mpfr_get_emin_min());
    mpfr_set_emax(mpfr_get_emax_max());
    return true;
  }();
  (void)once;
}

// One number of 53 bits; zeros keep their sign, and NaNs and infinities
// arise as IEEE 754 has them.
class num {
 public:
  num() {
    widen();
    mpfr_init2(v_, kWide);
    mpfr_set_zero(v_, 1);
  }
  num(const num& o) {
    mpfr_init2(v_, kWide);
    mpfr_set(v_, o.v_, MPFR_RNDN);
  }
  num& operator=(const num& o) {
    mpfr_set(v_, o.v_, MPFR_RNDN);
    return *this;
  }
  ~num() { mpfr_clear(v_); }

  mpfr_ptr get() { return v_; }
  mpfr_srcptr get() const { return v_; }

 private:
  mpfr_t v_;
};

inline num from(double x) {
  num r;
  mpfr_set_d(r.get(), x, MPFR_RNDN);
  return r;
}

inline bool finite_nonzero(const num& a) { return mpfr_regular_p(a.get()) != 0; }

// -0 and NaN count as zero, as in the library.
inline bool is_zero(const num& a) { return !(mpfr_sgn(a.get()) != 0 && !mpfr_nan_p(a.get())); }

// The exponent of a finite nonzero a with its mantissa in [1, 2).
inline long exponent(const num& a) { return static_cast<long>(mpfr_get_exp(a.get())) - 1; }

// One MPFR operation on two numbers, rounded to nearest.
template <class Op>
num apply(Op op, const num& a, const num& b) {
  num r;
  op(r.get(), a.get(), b.get(), MPFR_RNDN);
  return r;
}
inline num mul(const num& a, const num& b) { return apply(mpfr_mul, a, b); }
inline num div(const num& a, const num& b) { return apply(mpfr_div, a, b); }
inline num add(const num& a, const num& b) { return apply(mpfr_add, a, b); }
inline num sub(const num& a, const num& b) { return apply(mpfr_sub, a, b); }
inline num neg(const num& a) {
  num r;
  mpfr_neg(r.get(), a.get(), MPFR_RNDN);
  return r;
}

// Rounded once more, to the precision of E.
template <class E>
num narrow(const num& a) {
  if constexpr (std::is_same_v<E, float>) {
    mpfr_t t;
    mpfr_init2(t, std::numeric_limits<float>::digits);
    mpfr_set(t, a.get(), MPFR_RNDN);
    num r;
    mpfr_set(r.get(), t, MPFR_RNDN);
    mpfr_clear(t);
    return r;
  } else {
    return a;
  }
}

// The number x * 2^s in E, rounded once (so subnormal, zero or infinite
// where it falls there).
template <class E>
E to(const num& x, long s) {
  num y;
  mpfr_mul_2si(y.get(), x.get(), s, MPFR_RNDN);
  E r;
  if constexpr (std::is_same_v<E, float>)
    r = mpfr_get_flt(y.get(), MPFR_RNDN);
  else
    r = mpfr_get_d(y.get(), MPFR_RNDN);
  return r;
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
      for (int i = ln; i <= m.cols; ++i)
        m(n, i) = narrow<E>(add(mul(m(n, i), fn), mul(m(n - 1, i), fn1)));
    }
  }
  return m;
}

// The canonical form after step<E>(a): each row divided by its pivot, then
// the elements above each pivot cleared, as ref::canon does it. Dividing a
// row by a pivot of 1, which ref::canon leaves out, changes nothing.
template <class E>
matrix canon(const ref::matrix<E>& a) {
  matrix m = step(a);
  for (int i = 1; i <= m.rows; ++i) {
    const int k = lead(m, i);
    if (k > m.cols) continue;
    const num d = m(i, k);
    for (int j = 1; j <= m.cols; ++j) m(i, j) = narrow<E>(div(m(i, j), d));
  }
  for (int i = 1; i <= m.rows; ++i) {
    const int k = lead(m, i);
    if (k > m.cols) continue;
    for (int j = 1; j < i; ++j) {
      if (is_zero(m(j, k))) continue;
      const num f = m(j, k);
      for (int n = 1; n <= m.cols; ++n) m(j, n) = narrow<E>(sub(m(j, n), mul(m(i, n), f)));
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

// Whether two elements have the same bits, any two NaNs alike.
template <class E>
bool same_bits(E want, E got) {
  if (std::isnan(want)) return std::isnan(got);
  return std::memcmp(&want, &got, sizeof got) == 0;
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
    hi = std::max(hi, exponent(m(row, j)));
    lo = std::min(lo, exponent(m(row, j)));
  }
  if (lo > hi) hi = lo = 0;
  if (hi - lo >= std::numeric_limits<E>::max_exponent - std::numeric_limits<E>::min_exponent)
    return true;
  long s = 0;
  for (int j = 1; j <= m.cols; ++j) {
    const E x = got(j);
    if (std::isfinite(x) && x != 0 && finite_nonzero(m(row, j))) {
      s = std::ilogb(x) - exponent(m(row, j));
      break;
    }
  }
  for (int j = 1; j <= m.cols; ++j)
    if (!same_bits(to<E>(m(row, j), s), got(j))) return false;
  return true;
}

}  // namespace unbounded

#endif  // ZUMATRIX_TESTS_UNBOUNDED_H
