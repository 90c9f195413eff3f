// Matrix storage, element access, text form, element-wise arithmetic, the
// transpose and trace, the shape predicates, rows and columns, and the
// module-level objects.
#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <utility>

#include "detail.h"
#include "product.h"
#include "text.h"
#include "zumatrix.h"

namespace zu {

namespace detail {

void out_of_memory(const char* msg) {
  std::cout.flush();
  std::cerr << msg << std::endl;
  std::_Exit(1);
}

}  // namespace detail

namespace {

// Dimensions below zero have no meaning; take them as 0 rather than
// letting them turn into a huge unsigned block size.
int checked_dim(int d) {
  if (d >= 0) return d;
  std::cerr << "Negative matrix dimension " << d << " taken as 0!\n";
  return 0;
}

void range_message(int i, int j) {
  std::cerr << "Subscript out of range - (" << i << "," << j << ")!\n";
}

// The subscript row() or col() falls back on: n itself when it is in
// 1 .. count, else, after a message, the nearest end (out of range still
// when count is 0).
int nearest(const char* member, int n, int count) {
  if (n >= 1 && n <= count) return n;
  std::cerr << "Subscript out of range - Matrix::" << member << "(" << n << ")!\n";
  return n < 1 ? 1 : count;
}

}  // namespace

template <class E>
Matrix<E>::Matrix(int n, int m)
    : _nrows(checked_dim(n)),
      _ncols(checked_dim(m)),
      data(detail::alloc<E>(detail::area(_nrows, _ncols), detail::kMatrixNoMemory)) {}

namespace {

// The width of the rows of a brace list: the longest row's, after a
// message when the rows differ, so that no listed element is dropped.
template <class E>
int list_width(std::initializer_list<std::initializer_list<E>> rows) {
  std::size_t width = rows.size() == 0 ? 0 : rows.begin()->size();
  bool ragged = false;
  for (const auto& r : rows) {
    ragged = ragged || r.size() != width;
    width = std::max(width, r.size());
  }
  if (ragged) std::cerr << "Matrix rows of unequal length; the short ones padded with zeros!\n";
  return static_cast<int>(width);
}

}  // namespace

template <class E>
Matrix<E>::Matrix(std::initializer_list<std::initializer_list<E>> rows)
    : Matrix(static_cast<int>(rows.size()), list_width(rows)) {
  E* row = data;
  for (const auto& r : rows) {
    std::copy(r.begin(), r.end(), row);
    row += _ncols;
  }
}

template <class E>
Matrix<E>::Matrix(const Matrix& m)
    : _nrows(m._nrows),
      _ncols(m._ncols),
      data(detail::alloc<E>(detail::area(_nrows, _ncols), detail::kMatrixNoMemory)) {
  std::copy(m.data, m.data + detail::area(_nrows, _ncols), data);
}

template <class E>
Matrix<E>::Matrix(Matrix&& m) noexcept
    : _nrows(std::exchange(m._nrows, 0)),
      _ncols(std::exchange(m._ncols, 0)),
      data(std::exchange(m.data, nullptr)) {}

template <class E>
Matrix<E>::~Matrix() {
  detail::release(data);
}

template <class E>
Matrix<E>& Matrix<E>::operator=(const Matrix& b) {
  if (this == &b) return *this;
  // The new block is obtained before the old one goes, so that the matrix
  // is never left without a block of its own dimensions.
  E* block = detail::alloc<E>(detail::area(b._nrows, b._ncols), detail::kMatrixNoMemory);
  std::copy(b.data, b.data + detail::area(b._nrows, b._ncols), block);
  detail::release(data);
  data = block;
  _nrows = b._nrows;
  _ncols = b._ncols;
  return *this;
}

template <class E>
Matrix<E>& Matrix<E>::operator=(Matrix&& b) noexcept {
  if (this == &b) return *this;
  detail::release(data);
  _nrows = std::exchange(b._nrows, 0);
  _ncols = std::exchange(b._ncols, 0);
  data = std::exchange(b.data, nullptr);
  return *this;
}

template <class E>
E& Matrix<E>::operator()(int i, int j) {
  if (i >= 1 && i <= _nrows && j >= 1 && j <= _ncols)
    return data[detail::area(i - 1, _ncols) + static_cast<std::size_t>(j - 1)];
  range_message(i, j);
  if (_nrows == 0 || _ncols == 0) return detail::scratch<E>();
  return data[0];
}

template <class E>
const E& Matrix<E>::operator()(int i, int j) const {
  return const_cast<Matrix&>(*this)(i, j);
}

template <class E>
template <class Op>
Matrix<E> Matrix<E>::zip(const Matrix& b, const char* fault, Op op) const {
  if (_nrows != b._nrows || _ncols != b._ncols) {
    std::cerr << fault;
    return b;
  }
  Matrix r(_nrows, _ncols);
  for (std::size_t k = 0, e = detail::area(_nrows, _ncols); k < e; ++k)
    r.data[k] = op(data[k], b.data[k]);
  return r;
}

template <class E>
Matrix<E> Matrix<E>::operator+(const Matrix& b) const {
  return zip(b, "Added matrices must have identical dimensions!\n",
             [](E x, E y) { return detail::clean(detail::add(x, y)); });
}

template <class E>
Matrix<E> Matrix<E>::operator-(const Matrix& b) const {
  return zip(b, "Subtracted matrices must have identical dimensions!\n",
             [](E x, E y) { return detail::clean(detail::sub(x, y)); });
}

template <class E>
Matrix<E> Matrix<E>::operator-() const {
  Matrix r(_nrows, _ncols);
  for (std::size_t k = 0, e = detail::area(_nrows, _ncols); k < e; ++k)
    r.data[k] = detail::clean(detail::neg(data[k]));
  return r;
}

template <class E>
Matrix<E> Matrix<E>::operator*(const Matrix& b) const {
  if (_ncols != b._nrows) {
    std::cerr << "Undefined matrix multiplication!\n";
    return b;
  }
  // The product sets every element, so the block is not zero-filled first:
  // filling it would cost a pass over the result.
  E* block = detail::alloc<E>(detail::area(_nrows, b._ncols), detail::kMatrixNoMemory, false);
  Matrix r(0, 0);
  detail::release(std::exchange(r.data, block));
  r._nrows = _nrows;
  r._ncols = b._ncols;
  detail::product(data, b.data, r.data, static_cast<std::size_t>(_nrows),
                  static_cast<std::size_t>(_ncols), static_cast<std::size_t>(b._ncols));
  return r;
}

// Quirk 2 of zumatrix.h.
template <class E>
BOOL Matrix<E>::operator==(const Matrix& b) const {
  if (_nrows != b._nrows || _ncols != b._ncols) return FALSE;
  for (std::size_t k = 0, e = detail::area(_nrows, _ncols); k < e; ++k)
    if (!detail::eq(data[k], b.data[k])) return FALSE;
  return TRUE;
}

template <class E>
Matrix<E> Matrix<E>::T() const {
  Matrix r(_ncols, _nrows);
  for (int i = 0; i < _nrows; ++i)
    for (int j = 0; j < _ncols; ++j)
      r.data[detail::area(j, _nrows) + static_cast<std::size_t>(i)] =
          data[detail::area(i, _ncols) + static_cast<std::size_t>(j)];
  return r;
}

template <class E>
E Matrix<E>::tr() const {
  if (!square()) {
    std::cerr << "Trace function can only be used on square matrices!\n";
    return E(0);
  }
  E sum = E(0);
  for (int i = 1; i <= _nrows; ++i) sum = detail::add(sum, (*this)(i, i));
  return detail::clean(sum);
}

template <class E>
BOOL Matrix<E>::square() const {
  return _nrows == _ncols ? TRUE : FALSE;
}

// The predicates below compare as quirks 1 and 2 of zumatrix.h say.
template <class E>
BOOL Matrix<E>::diag() const {
  if (!square()) return FALSE;
  for (int n = 1; n <= _nrows; ++n)
    for (int m = 1; m <= _ncols; ++m)
      if (m != n && !detail::is_zero((*this)(n, m))) return FALSE;
  return TRUE;
}

template <class E>
BOOL Matrix<E>::iden() const {
  if (!diag()) return FALSE;
  for (int n = 1; n <= _nrows; ++n)
    if (!detail::eq((*this)(n, n), E(1))) return FALSE;
  return TRUE;
}

template <class E>
BOOL Matrix<E>::scalar() const {
  if (!diag()) return FALSE;
  // A matrix without elements has no diagonal element that could differ.
  if (_nrows == 0) return TRUE;
  const E t = data[0];
  for (int i = 2; i <= _nrows; ++i)
    if (!detail::eq((*this)(i, i), t)) return FALSE;
  return TRUE;
}

template <class E>
BOOL Matrix<E>::sym() const {
  if (!square()) return FALSE;
  for (int i = 1; i <= _nrows; ++i)
    for (int j = 1; j < i; ++j)
      if (!detail::eq((*this)(i, j), (*this)(j, i))) return FALSE;
  return TRUE;
}

template <class E>
BOOL Matrix<E>::antisym() const {
  if (!square()) return FALSE;
  for (int i = 1; i <= _nrows; ++i)
    for (int j = 1; j <= i; ++j)
      if (!detail::eq((*this)(i, j), detail::neg((*this)(j, i)))) return FALSE;
  return TRUE;
}

// Quirk 3 of zumatrix.h: a matrix without rows has no row to fall back on,
// and the result keeps its zero elements.
template <class E>
Vector<E> Matrix<E>::row(int n) const {
  Vector<E> v(_ncols, V_HORIZ);
  const int en = nearest("row", n, _nrows);
  if (en < 1 || en > _nrows) return v;
  std::copy_n(data + detail::area(en - 1, _ncols), _ncols, v.data);
  return v;
}

// As row(): a matrix without columns gives zeros.
template <class E>
Vector<E> Matrix<E>::col(int m) const {
  Vector<E> v(_nrows, V_VERT);
  const int em = nearest("col", m, _ncols);
  if (em < 1 || em > _ncols) return v;
  for (int i = 0; i < _nrows; ++i)
    v.data[i] = data[detail::area(i, _ncols) + static_cast<std::size_t>(em - 1)];
  return v;
}

template <class E>
std::ostream& operator<<(std::ostream& os, const Matrix<E>& m) {
  if (m.nrows() == 0) return os;
  // Quirk 4 of zumatrix.h: rows without columns still fetch their last
  // element, and so report it.
  if (m.ncols() == 0) {
    for (int i = 1; i <= m.nrows(); ++i) os << m(i, 0) << '\n';
    return os;
  }
  // Every NaN is written as the one NaN, whatever its sign and payload: C
  // libraries differ in whether they show the sign.
  const E* e = &m(1, 1);
  for (int i = 0; i < m.nrows(); ++i) {
    for (int j = 1; j < m.ncols(); ++j) os << detail::clean(*e++) << '\t';
    os << detail::clean(*e++) << '\n';
  }
  return os;
}

template <class E>
std::istream& operator>>(std::istream& is, Matrix<E>& m) {
  if (m.nrows() == 0 || m.ncols() == 0) return is;
  E* e = &m(1, 1);
  for (std::size_t k = 0, n = detail::area(m.nrows(), m.ncols()); k < n; ++k)
    detail::read_element(is, e[k]);
  return is;
}

template <class E>
Matrix<E> operator*(typename detail::nondeduced<E>::type a, const Matrix<E>& b) {
  Matrix<E> r(b.nrows(), b.ncols());
  for (int i = 1; i <= b.nrows(); ++i)
    for (int j = 1; j <= b.ncols(); ++j) r(i, j) = detail::clean(detail::mul(b(i, j), a));
  return r;
}

// Quirk 5 of zumatrix.h. They are defined in this one file because the
// order of construction across files is unspecified.
Matrix<int> _zu_matrix_m1(1, 1);
Matrix<float> _zu_matrix_m2(1, 1);
Vector<int> _zu_matrix_v1(1, V_HORIZ);
Vector<float> _zu_matrix_v2(1, V_HORIZ);

// Explicit instantiations for every element type.
#define ZU_INSTANTIATE(E)                                             \
  template class Matrix<E>;                                           \
  template std::ostream& operator<<(std::ostream&, const Matrix<E>&); \
  template std::istream& operator>>(std::istream&, Matrix<E>&);       \
  template Matrix<E> operator*(E, const Matrix<E>&);
ZU_FOR_EACH_ELEMENT(ZU_INSTANTIATE)
#undef ZU_INSTANTIATE

}  // namespace zu
