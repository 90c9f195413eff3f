#include "zumatrix.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "detail.h"

namespace zu {

namespace detail {

void out_of_memory(const char* msg) {
  std::cout.flush();
  std::cerr << msg << std::endl;
  std::_Exit(1);
}

}  // namespace detail

namespace {

constexpr const char* kMatrixNoMemory = "Not enough memory to create matrix!";

// Dimensions below zero have no meaning; take them as 0 rather than
// letting them turn into a huge unsigned block size.
int checked_dim(int d) {
  if (d >= 0) return d;
  std::cerr << "Negative matrix dimension " << d << " taken as 0!\n";
  return 0;
}

// The fallback of an out-of-range subscript on a matrix without elements:
// it lies outside every block and is zeroed on every use, so neither a
// read nor a write through it can reach any matrix.
template <class E>
E& scratch() {
  static E s;
  s = E(0);
  return s;
}

void range_message(int i, int j) {
  std::cerr << "Subscript out of range - (" << i << "," << j << ")!\n";
}

// One term of the product: the exact product plus the running element,
// rounded once to the element type.
inline float fused(float a, float b, float c) { return std::fma(a, b, c); }
inline double fused(double a, double b, double c) { return std::fma(a, b, c); }
inline int fused(int a, int b, int c) { return detail::add(detail::mul(a, b), c); }

}  // namespace

template <class E>
Matrix<E>::Matrix(int n, int m)
    : _nrows(checked_dim(n)),
      _ncols(checked_dim(m)),
      data(detail::alloc<E>(detail::area(_nrows, _ncols), kMatrixNoMemory)) {}

template <class E>
Matrix<E>::Matrix(const Matrix& m)
    : _nrows(m._nrows),
      _ncols(m._ncols),
      data(detail::alloc<E>(detail::area(_nrows, _ncols), kMatrixNoMemory)) {
  std::copy(m.data, m.data + detail::area(_nrows, _ncols), data);
}

template <class E>
Matrix<E>::Matrix(Matrix&& m) noexcept
    : _nrows(std::exchange(m._nrows, 0)),
      _ncols(std::exchange(m._ncols, 0)),
      data(std::exchange(m.data, nullptr)) {}

template <class E>
Matrix<E>& Matrix<E>::operator=(const Matrix& b) {
  if (this == &b) return *this;
  // The new block is obtained before the old one goes, so that the matrix
  // is never left without a block of its own dimensions.
  E* block = detail::alloc<E>(detail::area(b._nrows, b._ncols), kMatrixNoMemory);
  std::copy(b.data, b.data + detail::area(b._nrows, b._ncols), block);
  delete[] data;
  data = block;
  _nrows = b._nrows;
  _ncols = b._ncols;
  return *this;
}

template <class E>
Matrix<E>& Matrix<E>::operator=(Matrix&& b) noexcept {
  if (this == &b) return *this;
  delete[] data;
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
  if (_nrows == 0 || _ncols == 0) return scratch<E>();
  return data[0];
}

template <class E>
const E& Matrix<E>::operator()(int i, int j) const {
  return const_cast<Matrix&>(*this)(i, j);
}

template <class E>
Matrix<E> Matrix<E>::operator+(const Matrix& b) const {
  if (_nrows != b._nrows || _ncols != b._ncols) {
    std::cerr << "Added matrices must have identical dimensions!\n";
    return b;
  }
  Matrix r(_nrows, _ncols);
  for (std::size_t k = 0, e = detail::area(_nrows, _ncols); k < e; ++k)
    r.data[k] = detail::add(data[k], b.data[k]);
  return r;
}

template <class E>
Matrix<E> Matrix<E>::operator-(const Matrix& b) const {
  if (_nrows != b._nrows || _ncols != b._ncols) {
    std::cerr << "Subtracted matrices must have identical dimensions!\n";
    return b;
  }
  Matrix r(_nrows, _ncols);
  for (std::size_t k = 0, e = detail::area(_nrows, _ncols); k < e; ++k)
    r.data[k] = detail::sub(data[k], b.data[k]);
  return r;
}

template <class E>
Matrix<E> Matrix<E>::operator-() const {
  Matrix r(_nrows, _ncols);
  for (std::size_t k = 0, e = detail::area(_nrows, _ncols); k < e; ++k)
    r.data[k] = detail::neg(data[k]);
  return r;
}

template <class E>
Matrix<E> Matrix<E>::operator*(const Matrix& b) const {
  if (_ncols != b._nrows) {
    std::cerr << "Undefined matrix multiplication!\n";
    return b;
  }
  Matrix r(_nrows, b._ncols);
  const std::size_t n = static_cast<std::size_t>(_ncols);
  const std::size_t m = static_cast<std::size_t>(b._ncols);
  for (std::size_t i = 0; i < static_cast<std::size_t>(_nrows); ++i) {
    for (std::size_t j = 0; j < m; ++j) {
      E acc = E(0);
      for (std::size_t k = 0; k < n; ++k) acc = fused(data[i * n + k], b.data[k * m + j], acc);
      r.data[i * m + j] = acc;
    }
  }
  return r;
}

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
  return sum;
}

template <class E>
BOOL Matrix<E>::square() const {
  return _nrows == _ncols ? TRUE : FALSE;
}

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

template <class E>
std::ostream& operator<<(std::ostream& os, const Matrix<E>& m) {
  for (int i = 1; i <= m.nrows(); ++i) {
    for (int j = 1; j < m.ncols(); ++j) os << m(i, j) << '\t';
    os << m(i, m.ncols()) << '\n';
  }
  return os;
}

template <class E>
std::istream& operator>>(std::istream& is, Matrix<E>& m) {
  for (int i = 1; i <= m.nrows(); ++i)
    for (int j = 1; j <= m.ncols(); ++j) is >> m(i, j);
  return is;
}

template <class E>
Matrix<E> operator*(typename detail::nondeduced<E>::type a, const Matrix<E>& b) {
  Matrix<E> r(b.nrows(), b.ncols());
  for (int i = 1; i <= b.nrows(); ++i)
    for (int j = 1; j <= b.ncols(); ++j) r(i, j) = detail::mul(b(i, j), a);
  return r;
}

// Module-level objects, built in this order before main and never read.
// They live in this one file because the order of construction across
// files is unspecified.
Matrix<int> _zu_matrix_m1(1, 1);
Matrix<float> _zu_matrix_m2(1, 1);
Vector<int> _zu_matrix_v1(1, V_HORIZ);
Vector<float> _zu_matrix_v2(1, V_HORIZ);

// Explicit instantiations: the library is provided for these element types.
template class Matrix<int>;
template class Matrix<float>;
template class Matrix<double>;
template std::ostream& operator<<(std::ostream&, const Matrix<int>&);
template std::ostream& operator<<(std::ostream&, const Matrix<float>&);
template std::ostream& operator<<(std::ostream&, const Matrix<double>&);
template std::istream& operator>>(std::istream&, Matrix<int>&);
template std::istream& operator>>(std::istream&, Matrix<float>&);
template std::istream& operator>>(std::istream&, Matrix<double>&);
template Matrix<int> operator*(int, const Matrix<int>&);
template Matrix<float> operator*(float, const Matrix<float>&);
template Matrix<double> operator*(double, const Matrix<double>&);

}  // namespace zu
