// The operators beside the elementary ones: conversions between element
// types, the compound assignments, the multiple and quotient by a scalar on
// the right, and the products of a matrix and a vector.
#include <cstddef>
#include <iostream>
#include <limits>
#include <type_traits>

#include "detail.h"
#include "product.h"
#include "zumatrix.h"

namespace zu {

namespace {

// x / a, with the int rules: truncating, and -1 as negation, which wraps
// INT_MIN to itself as every int operation wraps modulo 2^32 (the built-in
// division would overflow). The caller has ruled out a == 0 for int.
template <class E>
E quotient(E x, E a) {
  if constexpr (std::is_same_v<E, int>) {
    return a == -1 ? detail::neg(x) : x / a;
  } else {
    return detail::clean(x / a);
  }
}

// Whether a division by a would divide by an int zero, after its message.
template <class E>
bool zero_divisor(E a, const char* fault) {
  if constexpr (std::is_same_v<E, int>) {
    if (a == 0) {
      std::cerr << fault;
      return true;
    }
  }
  (void)a;
  (void)fault;
  return false;
}

// x as an E. To int: truncated toward zero, computed in double (which holds
// every int and every float exactly) so that no conversion is out of range;
// a NaN gives 0 and a value beyond int's range the nearest end, each noted in
// `lossy`. To float or double: the conversion's own rounding to nearest, and
// the one NaN.
template <class E, class F>
E convert(F x, bool& lossy) {
  if constexpr (std::is_same_v<E, int>) {
    const auto d = static_cast<double>(x);
    if (d != d) {
      lossy = true;
      return 0;
    }
    if (d >= 2147483648.0) {
      lossy = true;
      return std::numeric_limits<int>::max();
    }
    if (d <= -2147483649.0) {
      lossy = true;
      return std::numeric_limits<int>::min();
    }
    return static_cast<int>(d);
  } else {
    (void)lossy;
    return detail::clean(static_cast<E>(x));
  }
}

// Each of the `count` elements at d divided by a.
template <class E>
void divide(E* d, std::size_t count, E a) {
  for (std::size_t k = 0; k < count; ++k) d[k] = quotient(d[k], a);
}

template <class E, class F>
void convert_block(const F* from, E* to, std::size_t count, const char* fault) {
  bool lossy = false;
  for (std::size_t k = 0; k < count; ++k) to[k] = convert<E>(from[k], lossy);
  if (lossy) std::cerr << fault;
}

}  // namespace

template <class E>
template <class F>
Vector<E>::Vector(const Vector<F>& v) : Vector(v._len, v._vtype) {
  convert_block(v.data, data, static_cast<std::size_t>(_len),
                "Vector elements out of int range; NaNs taken as 0, the others saturated!\n");
}

template <class E>
template <class F>
Matrix<E>::Matrix(const Matrix<F>& m) : Matrix(m._nrows, m._ncols) {
  convert_block(m.data, data, detail::area(_nrows, _ncols),
                "Matrix elements out of int range; NaNs taken as 0, the others saturated!\n");
}

// The compound assignments are their binary operators assigned, so that
// each element, message and fallback is exactly that operator's; the
// quotient, which has no binary operator of its own, divides in place.
template <class E>
Vector<E>& Vector<E>::operator+=(const Vector& b) {
  return *this = *this + b;
}

template <class E>
Vector<E>& Vector<E>::operator-=(const Vector& b) {
  return *this = *this - b;
}

template <class E>
Vector<E>& Vector<E>::operator*=(E a) {
  return *this = a * *this;
}

template <class E>
Vector<E>& Vector<E>::operator/=(E a) {
  if (!zero_divisor(a, "Attempting to divide a vector by zero!\n"))
    divide(data, static_cast<std::size_t>(_len), a);
  return *this;
}

template <class E>
Matrix<E>& Matrix<E>::operator+=(const Matrix& b) {
  return *this = *this + b;
}

template <class E>
Matrix<E>& Matrix<E>::operator-=(const Matrix& b) {
  return *this = *this - b;
}

template <class E>
Matrix<E>& Matrix<E>::operator*=(const Matrix& b) {
  return *this = *this * b;
}

template <class E>
Matrix<E>& Matrix<E>::operator*=(E a) {
  return *this = a * *this;
}

template <class E>
Matrix<E>& Matrix<E>::operator/=(E a) {
  if (!zero_divisor(a, "Attempting to divide a matrix by zero!\n"))
    divide(data, detail::area(_nrows, _ncols), a);
  return *this;
}

// Both products run on the matrix product's kernels, with the vector as an
// n x 1 or a 1 x n matrix, so every element has the bits of that product.
template <class E>
Vector<E> Matrix<E>::operator*(const Vector<E>& v) const {
  if (v._len != _ncols) {
    std::cerr << "Undefined matrix-vector multiplication!\n";
    return v;
  }
  if (v._vtype != V_VERT) {
    std::cerr << "Orientation of vector in matrix-vector product must be vertical!\n";
    return v;
  }
  Vector<E> r(_nrows, V_VERT);
  detail::product(data, v.data, r.data, static_cast<std::size_t>(_nrows),
                  static_cast<std::size_t>(_ncols), std::size_t{1});
  return r;
}

template <class E>
Vector<E> Vector<E>::operator*(const Matrix<E>& m) const {
  if (_len != m._nrows) {
    std::cerr << "Undefined vector-matrix multiplication!\n";
    return *this;
  }
  if (_vtype != V_HORIZ) {
    std::cerr << "Orientation of vector in vector-matrix product must be horizontal!\n";
    return *this;
  }
  Vector r(m._ncols, V_HORIZ);
  detail::product(data, m.data, r.data, std::size_t{1}, static_cast<std::size_t>(m._nrows),
                  static_cast<std::size_t>(m._ncols));
  return r;
}

template <class E>
Vector<E> operator*(const Vector<E>& v, typename detail::nondeduced<E>::type a) {
  return a * v;
}

template <class E>
Vector<E> operator/(const Vector<E>& v, typename detail::nondeduced<E>::type a) {
  Vector<E> r(v);
  r /= a;
  return r;
}

template <class E>
Matrix<E> operator*(const Matrix<E>& b, typename detail::nondeduced<E>::type a) {
  return a * b;
}

template <class E>
Matrix<E> operator/(const Matrix<E>& b, typename detail::nondeduced<E>::type a) {
  Matrix<E> r(b);
  r /= a;
  return r;
}

// Explicit instantiations for every element type, and the conversions for
// every pair of distinct element types.
// E is a type, which cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZU_INSTANTIATE(E)                                          \
  template Vector<E>& Vector<E>::operator+=(const Vector<E>&);     \
  template Vector<E>& Vector<E>::operator-=(const Vector<E>&);     \
  template Vector<E>& Vector<E>::operator*=(E);                    \
  template Vector<E>& Vector<E>::operator/=(E);                    \
  template Vector<E> Vector<E>::operator*(const Matrix<E>&) const; \
  template Matrix<E>& Matrix<E>::operator+=(const Matrix<E>&);     \
  template Matrix<E>& Matrix<E>::operator-=(const Matrix<E>&);     \
  template Matrix<E>& Matrix<E>::operator*=(const Matrix<E>&);     \
  template Matrix<E>& Matrix<E>::operator*=(E);                    \
  template Matrix<E>& Matrix<E>::operator/=(E);                    \
  template Vector<E> Matrix<E>::operator*(const Vector<E>&) const; \
  template Vector<E> operator*(const Vector<E>&, E);               \
  template Vector<E> operator/(const Vector<E>&, E);               \
  template Matrix<E> operator*(const Matrix<E>&, E);               \
  template Matrix<E> operator/(const Matrix<E>&, E);
ZU_FOR_EACH_ELEMENT(ZU_INSTANTIATE)
#undef ZU_INSTANTIATE
#define ZU_CONVERSION(E, F)                     \
  template Vector<E>::Vector(const Vector<F>&); \
  template Matrix<E>::Matrix(const Matrix<F>&);
ZU_CONVERSION(int, float)
ZU_CONVERSION(int, double)
ZU_CONVERSION(float, int)
ZU_CONVERSION(float, double)
ZU_CONVERSION(double, int)
ZU_CONVERSION(double, float)
#undef ZU_CONVERSION
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace zu
