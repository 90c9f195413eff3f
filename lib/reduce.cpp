#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <numeric>
#include <type_traits>
#include <utility>

#include "detail.h"
#include "zumatrix.h"

namespace zu {

namespace {

constexpr const char* kPairsNoMemory = "Not enough memory!";
constexpr const char* kMatrixNoMemory = "Not enough memory to create matrix!";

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

// Orders two (lead, row) pairs by their leads alone, qsort style.
int _matrix_compare(const void* a, const void* b) {
  const int a1 = *static_cast<const int*>(a);
  const int b1 = *static_cast<const int*>(b);
  if (a1 < b1) return -1;
  if (a1 > b1) return 1;
  return 0;
}

// Insertion sort of n (lead, row) pairs: stable, so rows with equal leads
// keep their order on every platform, and it needs no memory of its own.
// The pairs are nearly sorted after the first pass, which makes it cheap.
void sort_pairs(int* pairs, int n) {
  for (int k = 1; k < n; ++k) {
    const int key[2] = {pairs[2 * k], pairs[2 * k + 1]};
    int j = k;
    for (; j > 0 && _matrix_compare(&pairs[2 * (j - 1)], key) > 0; --j) {
      pairs[2 * j] = pairs[2 * (j - 1)];
      pairs[2 * j + 1] = pairs[2 * (j - 1) + 1];
    }
    pairs[2 * j] = key[0];
    pairs[2 * j + 1] = key[1];
  }
}

// The passes of the row reduction. Rows stay where `rows` keeps them; the
// pairs, (lead, row) for each position from the top, carry the order. A
// pass sorts the pairs by lead and then combines each row with the one
// above it while they share a lead, until the order breaks. Returns false
// when `rows` cannot represent a combination (it then holds no result).
template <class Rows>
bool reduce(Rows& rows, int nrows, int ncols, int* pairs) {
  for (int k = 0; k < nrows; ++k) {
    pairs[2 * k] = rows.lead(k);
    pairs[2 * k + 1] = k;
  }
  auto stepped = [&] {
    for (int n = 1; n < nrows; ++n) {
      const int l1 = pairs[2 * (n - 1)], l2 = pairs[2 * n];
      if (l2 < l1 || (l1 == l2 && l2 != ncols + 1)) return false;
    }
    return true;
  };
  while (!stepped()) {
    sort_pairs(pairs, nrows);
    for (int n = 1; n < nrows; ++n) {
      const int ln = pairs[2 * n];
      const int lu = pairs[2 * (n - 1)];
      if (lu < ln || (lu == ln && ln == ncols + 1)) continue;
      if (lu > ln) break;
      if (!rows.combine(pairs[2 * (n - 1) + 1], pairs[2 * n + 1], ln - 1)) return false;
      pairs[2 * n] = rows.lead(pairs[2 * n + 1]);
    }
  }
  return true;
}

// Rows kept in a row-major block of the element type.
template <class E>
struct block_rows {
  E* d;
  int nc;
  E* row(int r) { return d + detail::area(r, nc); }
  int lead(int r) {
    const E* a = row(r);
    for (int i = 0; i < nc; ++i)
      if (!detail::is_zero(a[i])) return i + 1;
    return nc + 1;
  }
};

// Floating-point rows. Each new element is a·fn + b·fn1 evaluated in
// double and rounded once when stored; for float the products are exact,
// so the pivot column cancels to an exact zero. A row whose largest
// magnitude would leave the normal range of E is scaled by a power of two
// first, which changes no digit: otherwise the magnitudes, which square at
// every level, soon turn into infinities and NaNs or vanish.
template <class E>
struct fp_rows : block_rows<E> {
  using block_rows<E>::row;
  using block_rows<E>::nc;

  static double top(const E* a, int from, int to) {
    double mx = 0;
    for (int i = from; i < to; ++i) mx = std::fmax(mx, std::fabs(static_cast<double>(a[i])));
    return mx;
  }
  static bool finite(const E* a, int from, int to) {
    for (int i = from; i < to; ++i)
      if (!std::isfinite(a[i])) return false;
    return true;
  }

  bool combine(int up, int low, int ln);
};

// Largest double that rounds to a finite float.
constexpr double kFloatEdge = 0x1.ffffffp127;

template <>
bool fp_rows<float>::combine(int up, int low, int ln) {
  float* a = row(low);
  const float* b = row(up);
  const double fn = b[ln];
  const double fn1 = -static_cast<double>(a[ln]);
  double mx = 0;
  bool fin = true;
  for (int i = ln; i < nc; ++i) {
    const double r = static_cast<double>(a[i]) * fn + static_cast<double>(b[i]) * fn1;
    if (std::isfinite(r))
      mx = std::fmax(mx, std::fabs(r));
    else
      fin = false;
  }
  int s = 0;
  if (fin && mx > 0 && (mx < static_cast<double>(FLT_MIN) || mx >= kFloatEdge)) s = -std::ilogb(mx);
  for (int i = ln; i < nc; ++i) {
    const double r = static_cast<double>(a[i]) * fn + static_cast<double>(b[i]) * fn1;
    a[i] = static_cast<float>(s != 0 ? std::ldexp(r, s) : r);
  }
  return true;
}

template <>
bool fp_rows<double>::combine(int up, int low, int ln) {
  double* a = row(low);
  const double* b = row(up);
  const double fn = b[ln];
  const double fn1 = -a[ln];
  // Scaled operands only when the plain combination leaves the range: the
  // plain one is what the products and sum give whenever they stay in it.
  bool fin = true;
  double mx = 0;
  for (int i = ln; i < nc; ++i) {
    const double r = a[i] * fn + b[i] * fn1;
    if (std::isfinite(r))
      mx = std::fmax(mx, std::fabs(r));
    else
      fin = false;
  }
  const bool in_range = fin && mx >= DBL_MIN;
  if (in_range || !finite(a, ln, nc) || !finite(b, ln, nc)) {
    for (int i = ln; i < nc; ++i) a[i] = a[i] * fn + b[i] * fn1;
    return true;
  }
  const int ea = std::ilogb(top(a, ln, nc));
  const int eb = std::ilogb(top(b, ln, nc));
  const double sfn = std::ldexp(fn, -eb);
  const double sfn1 = std::ldexp(fn1, -ea);
  for (int i = ln; i < nc; ++i) a[i] = std::ldexp(a[i], -ea) * sfn + std::ldexp(b[i], -eb) * sfn1;
  const double m2 = top(a, ln, nc);
  if (m2 > 0 && m2 < DBL_MIN) {
    const int s = -std::ilogb(m2);
    for (int i = ln; i < nc; ++i) a[i] = std::ldexp(a[i], s);
  }
  return true;
}

// int rows. The combination is formed exactly in 64 bits (both products
// and their sum fit there for any int operands). A new row that does not
// fit in int is divided by the greatest common divisor of its elements,
// which keeps its lead and its row space; when even that does not fit the
// row cannot be held exactly and the caller falls back to wider rows.
struct int_rows : block_rows<int> {
  bool combine(int up, int low, int ln) {
    int* a = row(low);
    const int* b = row(up);
    const std::int64_t fn = b[ln];
    const std::int64_t fn1 = -static_cast<std::int64_t>(a[ln]);
    bool fits = true;
    std::int64_t g = 0;
    for (int i = ln; i < nc; ++i) {
      const std::int64_t r = a[i] * fn + b[i] * fn1;
      if (r < INT_MIN || r > INT_MAX) fits = false;
      g = std::gcd(g, r);
    }
    if (fits) {
      for (int i = ln; i < nc; ++i) a[i] = static_cast<int>(a[i] * fn + b[i] * fn1);
      return true;
    }
    bool reduced_fits = true;
    for (int i = ln; i < nc; ++i) {
      const std::int64_t r = (a[i] * fn + b[i] * fn1) / g;
      if (r < INT_MIN || r > INT_MAX) reduced_fits = false;
    }
    for (int i = ln; i < nc; ++i)
      a[i] = static_cast<int>(static_cast<std::uint32_t>((a[i] * fn + b[i] * fn1) / g));
    (void)reduced_fits;
    return true;
  }
};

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
    const E* s = src + detail::area(pairs[2 * n + 1], ncols);
    std::copy(s, s + ncols, dst + detail::area(n, ncols));
  }
}

template <class E>
using wide = detail::wide_t<E>;

// Closed forms of the 2 x 2 and 3 x 3 determinants over rows r0.. and the
// given columns, in the wide type and without rounding to E.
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

// LU with partial pivoting in double, for sizes where the expansion's
// 2^n minors would be too many.
template <class E>
E det_lu(const E* d, int n) {
  buffer<double> a(detail::area(n, n), kMatrixNoMemory);
  for (std::size_t k = 0, e = detail::area(n, n); k < e; ++k) a[k] = static_cast<double>(d[k]);
  auto at = [&](int i, int j) -> double& {
    return a[detail::area(i, n) + static_cast<std::size_t>(j)];
  };
  double det = 1;
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int i = c + 1; i < n; ++i)
      if (std::fabs(at(i, c)) > std::fabs(at(p, c))) p = i;
    if (at(p, c) == 0) return E(0);
    if (p != c) {
      for (int j = c; j < n; ++j) std::swap(at(p, j), at(c, j));
      det = -det;
    }
    for (int i = c + 1; i < n; ++i) {
      const double f = at(i, c) / at(c, c);
      for (int j = c + 1; j < n; ++j) at(i, j) -= f * at(c, j);
    }
    det *= at(c, c);
  }
  return static_cast<E>(det);
}

constexpr int kExpansionLimit = 20;

// Element division of canon(): truncating for int, where INT_MIN / -1
// would overflow and is taken modulo 2^32 instead.
template <class E>
E quotient(E x, E t) {
  return static_cast<E>(static_cast<wide<E>>(x) / static_cast<wide<E>>(t));
}
template <>
int quotient(int x, int t) {
  return t == -1 ? detail::neg(x) : x / t;
}

// m(j, n) - m(i, n) * t of canon(), formed in the wide type.
template <class E>
E cleared(E x, E y, E t) {
  using W = wide<E>;
  return static_cast<E>(static_cast<W>(x) - static_cast<W>(y) * static_cast<W>(t));
}
template <>
int cleared(int x, int y, int t) {
  return detail::sub(x, detail::mul(y, t));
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
  Matrix m(*this);
  buffer<int> pairs(2 * static_cast<std::size_t>(_nrows), kPairsNoMemory);
  if (_nrows == 0) {
    // What the first test of a matrix without rows reports.
    stepped();
    return m;
  }
  typename rows_of<E>::type rows;
  rows.d = m.data;
  rows.nc = _ncols;
  reduce(rows, _nrows, _ncols, pairs.p);
  Matrix r(_nrows, _ncols);
  permute(m.data, r.data, _nrows, _ncols, pairs.p);
  return r;
}

template <class E>
Matrix<E> Matrix<E>::canon() const {
  Matrix m = step();
  const int nc = _ncols;
  for (int i = 1; i <= _nrows; ++i) {
    const int k = m.lead(i);
    if (k > nc) continue;
    E* a = m.data + detail::area(i - 1, nc);
    const E t = a[k - 1];
    if (detail::eq(t, E(1))) continue;
    for (int j = 0; j < nc; ++j) a[j] = quotient(a[j], t);
  }
  for (int i = 1; i <= _nrows; ++i) {
    const int k = m.lead(i);
    if (k > nc) continue;
    const E* p = m.data + detail::area(i - 1, nc);
    for (int j = 1; j < i; ++j) {
      E* a = m.data + detail::area(j - 1, nc);
      if (detail::is_zero(a[k - 1])) continue;
      const E t = a[k - 1];
      for (int n = 0; n < nc; ++n) a[n] = cleared(a[n], p[n], t);
    }
  }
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
  if (n == 2) return static_cast<E>(det2<E>(el));
  if (n == 3) return static_cast<E>(det3<E>(el));
  if (n == 0) return E(0);
  if constexpr (std::is_same_v<E, int>) {
    return det_mod32(data, n);
  } else {
    if (n <= kExpansionLimit) return det_minors(data, n);
    return det_lu(data, n);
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
