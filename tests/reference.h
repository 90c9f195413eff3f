// A small, slow and literal model of the matrix product, the row reduction,
// the determinant and the inverse, over plain arrays. It follows the steps
// one by one, without the library's safeguards against overflow, with a
// stable sort by lead, the cofactor expansion and one fused multiply-add
// per term of the product, so that the library can be checked against it
// bit for bit wherever the plain steps stay within range. It uses nothing
// but the standard library. Build with -ffp-contract=off, as the library
// is, so that the compiler fuses no product and sum that the steps keep
// apart.

#ifndef ZUMATRIX_TESTS_REFERENCE_H
#define ZUMATRIX_TESTS_REFERENCE_H

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ref {

// Rows and columns numbered from 1, stored row by row.
template <class E>
struct matrix {
  int rows = 0;
  int cols = 0;
  std::vector<E> a;

  matrix(int r, int c)
      : rows(r), cols(c), a(static_cast<std::size_t>(r) * static_cast<std::size_t>(c)) {}
  E& operator()(int i, int j) {
    return a[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(cols) +
             static_cast<std::size_t>(j - 1)];
  }
  const E& operator()(int i, int j) const { return const_cast<matrix&>(*this)(i, j); }
};

// What a run wrote to the error stream, and whether a combination of the
// row reduction left the range of the element type (from then on the
// library is free to differ).
struct trace {
  std::string err;
  bool overflow = false;
};

// Where intermediate results are carried: double for floating point, the
// element type itself for int.
template <class E>
using wide_t = std::conditional_t<std::is_same_v<E, int>, int, double>;

// int arithmetic wraps modulo 2^32.
inline int wrap(std::int64_t v) { return static_cast<int>(static_cast<std::uint32_t>(v)); }
template <class W>
W add(W a, W b) {
  if constexpr (std::is_same_v<W, int>)
    return wrap(static_cast<std::int64_t>(a) + b);
  else
    return a + b;
}
template <class W>
W sub(W a, W b) {
  if constexpr (std::is_same_v<W, int>)
    return wrap(static_cast<std::int64_t>(a) - b);
  else
    return a - b;
}
template <class W>
W mul(W a, W b) {
  if constexpr (std::is_same_v<W, int>)
    return wrap(static_cast<std::int64_t>(a) * b);
  else
    return a * b;
}

// Every NaN that the reduction, the determinant and the inverse compute is
// the quiet one with the sign clear and payload zero.
template <class E>
E clean(E x) {
  return x == x ? x : std::numeric_limits<E>::quiet_NaN();
}

// Exact zero test: -0 and NaN count as zero.
template <class E>
bool is_zero(E x) {
  return !(x < E(0) || E(0) < x);
}

template <class E>
int lead(const matrix<E>& m, int row, trace& t) {
  if (row < 1 || row > m.rows) {
    t.err += "Subscript out of range - Matrix::lead(" + std::to_string(row) + ")!\n";
    return -1;
  }
  for (int i = 1; i <= m.cols; ++i)
    if (!is_zero(m(row, i))) return i;
  return m.cols + 1;
}

template <class E>
bool stepped(const matrix<E>& m, trace& t) {
  int l2 = lead(m, 1, t);
  for (int n = 2; n <= m.rows; ++n) {
    const int l1 = l2;
    l2 = lead(m, n, t);
    if (l2 < l1) return false;
    if (l1 == l2 && l2 != m.cols + 1) return false;
  }
  return true;
}

// x * fn + y * fn1, formed in the wide type and stored in E; notes when
// the value leaves the range of E.
inline int combine(int x, int fn, int y, int fn1, double&, trace& t) {
  // Each product fits in 64 bits; their sum may not (INT_MIN squared twice).
  const std::int64_t p = static_cast<std::int64_t>(x) * fn, q = static_cast<std::int64_t>(y) * fn1;
  std::int64_t r = 0;
  if (__builtin_add_overflow(p, q, &r) || r < INT_MIN || r > INT_MAX) t.overflow = true;
  return static_cast<int>(
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(p) + static_cast<std::uint64_t>(q)));
}
inline float combine(float x, float fn, float y, float fn1, double& top, trace& t) {
  const double r = static_cast<double>(x) * fn + static_cast<double>(y) * fn1;
  if (std::isfinite(r)) top = std::max(top, std::fabs(r));
  const float v = static_cast<float>(r);
  // An element lost to underflow, or rounded as a subnormal (to fewer
  // digits than float has, even where that rounds up to FLT_MIN).
  if (std::fabs(r) < static_cast<double>(FLT_MIN) && static_cast<double>(v) != r) t.overflow = true;
  if (std::isinf(v) && std::isfinite(x) && std::isfinite(y) && std::isfinite(fn) &&
      std::isfinite(fn1))
    t.overflow = true;
  return clean(v);
}
inline double combine(double x, double fn, double y, double fn1, double& top, trace& t) {
  const double p = x * fn, q = y * fn1;
  // A product of finite factors that overflows, even beside an infinity or
  // a NaN, and a sum of finite products that does.
  if ((std::isfinite(x) && std::isfinite(fn) && !std::isfinite(p)) ||
      (std::isfinite(y) && std::isfinite(fn1) && !std::isfinite(q)) ||
      (std::isfinite(p) && std::isfinite(q) && !std::isfinite(p + q)))
    t.overflow = true;
  // A product of nonzero factors below the normal range, or rounded up to
  // DBL_MIN from below it (which the first test cannot tell from DBL_MIN
  // itself), lost digits.
  if ((x != 0 && fn != 0 && std::fabs(p) <= DBL_MIN) ||
      (y != 0 && fn1 != 0 && std::fabs(q) <= DBL_MIN))
    t.overflow = true;
  if (std::isfinite(p + q)) top = std::max(top, std::fabs(p + q));
  return clean(p + q);
}

// The largest magnitude of a new row, as formed before it is stored, below
// the normal range (elements lost to underflow, or all of them) counts as
// leaving the range too.
template <class E>
void check_row(double top, trace& t) {
  if constexpr (!std::is_same_v<E, int>) {
    const double low = std::is_same_v<E, float> ? static_cast<double>(FLT_MIN) : DBL_MIN;
    if (top > 0 && top < low) t.overflow = true;
  }
}

template <class E>
E negate(E x, trace& t) {
  if constexpr (std::is_same_v<E, int>) {
    if (x == INT_MIN) t.overflow = true;
    return wrap(-static_cast<std::int64_t>(x));
  } else {
    return -x;
  }
}

template <class E>
matrix<E> step(const matrix<E>& a, trace& t) {
  matrix<E> m = a;
  matrix<E> mtag = a;
  std::vector<std::pair<int, int>> array(static_cast<std::size_t>(a.rows));
  while (!stepped(m, t)) {
    for (int n = 1; n <= m.rows; ++n) array[static_cast<std::size_t>(n - 1)] = {lead(m, n, t), n};
    std::stable_sort(array.begin(), array.end(),
                     [](const std::pair<int, int>& p, const std::pair<int, int>& q) {
                       return p.first < q.first;
                     });
    for (int n = 1; n <= m.rows; ++n)
      for (int i = 1; i <= m.cols; ++i)
        mtag(n, i) = m(array[static_cast<std::size_t>(n - 1)].second, i);
    for (int n = 1; n <= m.rows; ++n)
      for (int i = 1; i <= m.cols; ++i) m(n, i) = mtag(n, i);
    for (int n = 2; n <= m.rows; ++n) {
      const int ln = lead(m, n, t);
      if (lead(m, n - 1, t) < ln) continue;
      if (lead(m, n - 1, t) == ln && ln == m.cols + 1) continue;
      if (lead(m, n - 1, t) > ln) break;
      const E fn = m(n - 1, ln);
      const E fn1 = negate(m(n, ln), t);
      double top = 0;
      for (int i = ln; i <= m.cols; ++i) m(n, i) = combine(m(n, i), fn, m(n - 1, i), fn1, top, t);
      check_row<E>(top, t);
    }
  }
  return m;
}

template <class E>
E quotient(E x, E d) {
  if constexpr (std::is_same_v<E, int>)
    return wrap(static_cast<std::int64_t>(x) / d);
  else
    return clean(static_cast<E>(static_cast<double>(x) / static_cast<double>(d)));
}

template <class E>
matrix<E> canon(const matrix<E>& a, trace& t) {
  using W = wide_t<E>;
  matrix<E> m = step(a, t);
  for (int i = 1; i <= m.rows; ++i) {
    const int k = lead(m, i, t);
    if (k > m.cols) continue;
    const E d = m(i, k);
    if (!(d < E(1) || E(1) < d)) continue;
    for (int j = 1; j <= m.cols; ++j) m(i, j) = quotient(m(i, j), d);
  }
  for (int i = 1; i <= m.rows; ++i) {
    const int k = lead(m, i, t);
    if (k > m.cols) continue;
    for (int j = 1; j < i; ++j) {
      if (is_zero(m(j, k))) continue;
      const E f = m(j, k);
      for (int n = 1; n <= m.cols; ++n)
        m(j, n) = clean(static_cast<E>(sub<W>(m(j, n), mul<W>(m(i, n), f))));
    }
  }
  return m;
}

template <class E>
int rank(const matrix<E>& a, trace& t) {
  const matrix<E> m = step(a, t);
  for (int i = m.rows; i >= 1; --i)
    if (lead(m, i, t) != m.cols + 1) return i;
  return 0;
}

// The closed 3 x 3 form, left to right, in the wide type.
template <class E>
wide_t<E> det3(const matrix<E>& a) {
  using W = wide_t<E>;
  auto e = [&](int i, int j) { return static_cast<W>(a(i, j)); };
  const W m1 = sub<W>(mul<W>(e(2, 2), e(3, 3)), mul<W>(e(2, 3), e(3, 2)));
  const W m2 = sub<W>(mul<W>(e(2, 1), e(3, 3)), mul<W>(e(2, 3), e(3, 1)));
  const W m3 = sub<W>(mul<W>(e(2, 1), e(3, 2)), mul<W>(e(2, 2), e(3, 1)));
  return add<W>(sub<W>(mul<W>(m1, e(1, 1)), mul<W>(m2, e(1, 2))), mul<W>(m3, e(1, 3)));
}

// A minor's value as it enters its term: the 3 x 3 form unrounded, larger
// minors as the element type holds them.
template <class E>
wide_t<E> minor_value(const matrix<E>& a) {
  using W = wide_t<E>;
  if (a.rows == 3) return det3(a);
  E res = E(0);
  matrix<E> m(a.rows - 1, a.rows - 1);
  for (int n = 1; n <= a.rows; ++n) {
    for (int i = 2; i <= a.rows; ++i) {
      for (int j = 1; j < n; ++j) m(i - 1, j) = a(i, j);
      for (int j = n + 1; j <= a.rows; ++j) m(i - 1, j - 1) = a(i, j);
    }
    const W term = mul<W>(static_cast<W>(a(1, n)), minor_value(m));
    res = static_cast<E>(n % 2 == 1 ? add<W>(static_cast<W>(res), term)
                                    : sub<W>(static_cast<W>(res), term));
  }
  return static_cast<W>(res);
}

template <class E>
E det(const matrix<E>& a, trace& t) {
  using W = wide_t<E>;
  if (a.rows != a.cols) {
    t.err += "Can't calculate determinant of non-square matrix!\n";
    return E(0);
  }
  auto e = [&](int i, int j) { return static_cast<W>(a(i, j)); };
  if (a.rows == 1) return a(1, 1);
  if (a.rows == 2)
    return clean(static_cast<E>(sub<W>(mul<W>(e(1, 1), e(2, 2)), mul<W>(e(1, 2), e(2, 1)))));
  if (a.rows == 0) return E(0);
  return clean(static_cast<E>(minor_value(a)));
}

template <class E>
matrix<E> inv(const matrix<E>& a, trace& t) {
  matrix<E> zero(1, 1);
  if (a.rows != a.cols) {
    t.err += "Attempting to invert a non-square matrix!\n";
    return zero;
  }
  const int n = a.rows;
  matrix<E> m(n, 2 * n);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      m(i, j) = a(i, j);
      m(i, j + n) = i == j ? E(1) : E(0);
    }
  }
  m = canon(m, t);
  if (lead(m, n, t) > n) {
    t.err += "Attempting to invert a singular matrix!\n";
    return zero;
  }
  matrix<E> r(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) r(i, j) = m(i, j + n);
  return r;
}

template <class E>
bool reg(const matrix<E>& a, trace& t) {
  return a.rows == a.cols && rank(a, t) == a.rows;
}

template <class E>
bool sing(const matrix<E>& a, trace& t) {
  return a.rows == a.cols && rank(a, t) != a.rows;
}

// The product of operands that fit: one fused multiply-add per term, in
// increasing k.
template <class E>
matrix<E> product(const matrix<E>& a, const matrix<E>& b) {
  matrix<E> r(a.rows, b.cols);
  for (int i = 1; i <= r.rows; ++i) {
    for (int j = 1; j <= r.cols; ++j) {
      E acc = E(0);
      for (int k = 1; k <= a.cols; ++k) {
        if constexpr (std::is_same_v<E, int>)
          acc = add<int>(mul<int>(a(i, k), b(k, j)), acc);
        else
          acc = std::fma(a(i, k), b(k, j), acc);
      }
      r(i, j) = acc;
    }
  }
  return r;
}

}  // namespace ref

#endif  // ZUMATRIX_TESTS_REFERENCE_H
