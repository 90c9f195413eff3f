// The row echelon forms, rank and leads; the reduction itself is in
// reduce.h and its row policies in rows_fp.cpp and rows_int.cpp.
#include "reduce.h"

#include <iostream>
#include <type_traits>

#include "detail.h"
#include "rank_fp.h"
#include "rank_int.h"
#include "xfloat.h"
#include "zumatrix.h"

namespace zu {

namespace detail {

namespace {

// Element division of canon(): truncating for int, where INT_MIN / -1
// would overflow and is taken modulo 2^32 instead.
template <class E>
E quotient(E x, E t) {
  return clean(static_cast<E>(static_cast<wide_t<E>>(x) / static_cast<wide_t<E>>(t)));
}
template <>
int quotient(int x, int t) {
  return t == -1 ? neg(x) : x / t;
}

// m(j, n) - m(i, n) * t of canon(), formed in the wide type.
template <class E>
E cleared(E x, E y, E t) {
  using W = wide_t<E>;
  return clean(static_cast<E>(static_cast<W>(x) - static_cast<W>(y) * static_cast<W>(t)));
}
template <>
int cleared(int x, int y, int t) {
  return sub(x, mul(y, t));
}

}  // namespace

template <class E>
void canon_rows(E* d, int nrows, int nc) {
  block_rows<E> rows{d, nc};
  for (int i = 0; i < nrows; ++i) {
    const int k = rows.lead(i);
    if (k > nc) continue;
    E* a = rows.row(i);
    const E t = a[k - 1];
    if (eq(t, E(1))) continue;
    for (int j = 0; j < nc; ++j) a[j] = quotient(a[j], t);
  }
  for (int i = 0; i < nrows; ++i) {
    const int k = rows.lead(i);
    if (k > nc) continue;
    const E* p = rows.row(i);
    for (int j = 0; j < i; ++j) {
      E* a = rows.row(j);
      if (is_zero(a[k - 1])) continue;
      const E t = a[k - 1];
      for (int n = 0; n < nc; ++n) a[n] = cleared(a[n], p[n], t);
    }
  }
}

// canon() of float and double on rows of xfloat: every operation is the
// plain canonical form's, rounded as it rounds (the
// wide type's, then E's digits) with an unbounded exponent; so no pivot's
// reciprocal overflows and no element of a regular matrix turns into a NaN.
template <class E>
void canon_wide(xfloat* v, E* out, int nrows, int ncols) {
  auto at = [&](int k, int i) -> xfloat& {
    return v[area(k, ncols) + static_cast<std::size_t>(i)];
  };
  // Quirk 1 of zumatrix.h, as in every lead.
  auto lead = [&](int k) {
    for (int i = 0; i < ncols; ++i)
      if (at(k, i).m < 0 || at(k, i).m > 0) return i;
    return ncols;
  };
  // Dividing by a pivot of 1 changes nothing, so unlike the plain steps no
  // row is left out.
  for (int k = 0; k < nrows; ++k) {
    const int l = lead(k);
    if (l == ncols) continue;
    const xfloat t = at(k, l);
    for (int i = 0; i < ncols; ++i) at(k, i) = xround<E>(xdiv(at(k, i), t));
  }
  for (int k = 0; k < nrows; ++k) {
    const int l = lead(k);
    if (l == ncols) continue;
    for (int j = 0; j < k; ++j) {
      const xfloat t = at(j, l);
      if (!(t.m < 0 || t.m > 0)) continue;
      for (int i = 0; i < ncols; ++i) at(j, i) = xround<E>(xadd(at(j, i), xneg(xmul(at(k, i), t))));
    }
  }
  for (std::size_t k = 0; k < area(nrows, ncols); ++k) out[k] = clean(xto<E>(v[k], 0));
}

template void canon_wide<float>(xfloat*, float*, int, int);
template void canon_wide<double>(xfloat*, double*, int, int);

}  // namespace detail

// Quirk 1 of zumatrix.h, as in every lead.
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
    stepped();  // quirk 3 of zumatrix.h: what stepped() reports
  else
    detail::step_rows(data, r.data, _nrows, _ncols);
  return r;
}

// float and double: from the reduction's own rows, with its unbounded
// exponent, not from step()'s, whose rows are scaled to fit.
template <class E>
Matrix<E> Matrix<E>::canon() const {
  if constexpr (std::is_same_v<E, int>) {
    Matrix m = step();
    detail::canon_rows(m.data, _nrows, _ncols);
    return m;
  } else {
    if (_nrows == 0) return step();
    Matrix r(_nrows, _ncols);
    detail::canon_rows(data, r.data, _nrows, _ncols);
    return r;
  }
}

// The number of nonzero rows of step(), without forming its rows. For int
// that is the exact rank of the matrix (step()'s rows are exact multiples
// of the rational elimination's), which needs no echelon form at all.
template <class E>
int Matrix<E>::rank() const {
  if (_nrows == 0) {
    stepped();  // what step() would have reported
    return 0;
  }
  if constexpr (std::is_same_v<E, int>)
    return detail::rank_int(data, _nrows, _ncols);
  else
    return detail::rank_exact(data, _nrows, _ncols);
}

// Explicit instantiations for every element type.
// E is a type, which cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZU_INSTANTIATE(E)                            \
  template void detail::canon_rows<E>(E*, int, int); \
  template int Matrix<E>::lead(int) const;           \
  template BOOL Matrix<E>::stepped() const;          \
  template Matrix<E> Matrix<E>::step() const;        \
  template Matrix<E> Matrix<E>::canon() const;       \
  template int Matrix<E>::rank() const;
ZU_FOR_EACH_ELEMENT(ZU_INSTANTIATE)
#undef ZU_INSTANTIATE
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace zu
