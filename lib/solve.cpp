// solve(): the faults, then the exact verdict, then the values (float and
// double: solve_fp.h; int: the exact solution, truncated).
#include <cstddef>
#include <iostream>
#include <type_traits>

#include "detail.h"
#include "solve_exact.h"
#include "solve_fp.h"
#include "zumatrix.h"

namespace zu {

namespace detail {

namespace {

// X = A^-1 C for the regular n x n a and the n x m c.
template <class E>
void solve_values(const E* a, int n, const E* c, std::size_t m, E* x) {
  if constexpr (std::is_same_v<E, int>) {
    // An int is exact in double, which the exact solution reads.
    const std::size_t nn = area(n, n), nm = static_cast<std::size_t>(n) * m;
    buffer<double> ad(nn, kMatrixNoMemory), cd(nm, kMatrixNoMemory);
    buffer<std::size_t> cols(m, kMatrixNoMemory);
    for (std::size_t k = 0; k < nn; ++k) ad[k] = a[k];
    for (std::size_t k = 0; k < nm; ++k) cd[k] = c[k];
    for (std::size_t j = 0; j < m; ++j) cols[j] = j;
    solve_exact(ad.get(), n, cd.get(), m, cols.get(), m, x);
  } else {
    solve_fp(a, n, c, m, x);
  }
}

}  // namespace

}  // namespace detail

template <class E>
Vector<E> Matrix<E>::solve(const Vector<E>& b) const {
  Vector<E> zero(_ncols, V_VERT);
  if (!square()) {
    std::cerr << "Attempting to solve with a non-square matrix!\n";
    return zero;
  }
  if (b._vtype != V_VERT) {
    std::cerr << "Orientation of vector in solve must be vertical!\n";
    return zero;
  }
  if (b._len != _nrows) {
    std::cerr << "Undefined matrix-vector solve!\n";
    return zero;
  }
  if (_nrows == 0) return zero;
  if (rank() < _nrows) {
    std::cerr << "Attempting to solve with a singular matrix!\n";
    return zero;
  }
  Vector<E> x(_nrows, V_VERT);
  detail::solve_values(data, _nrows, b.data, 1, x.data);
  return x;
}

template <class E>
Matrix<E> Matrix<E>::solve(const Matrix& b) const {
  Matrix zero(_ncols, b._ncols);
  if (!square()) {
    std::cerr << "Attempting to solve with a non-square matrix!\n";
    return zero;
  }
  if (b._nrows != _nrows) {
    std::cerr << "Undefined matrix solve!\n";
    return zero;
  }
  if (_nrows == 0 || b._ncols == 0) return zero;
  if (rank() < _nrows) {
    std::cerr << "Attempting to solve with a singular matrix!\n";
    return zero;
  }
  Matrix x(_nrows, b._ncols);
  detail::solve_values(data, _nrows, b.data, static_cast<std::size_t>(b._ncols), x.data);
  return x;
}

// Explicit instantiations for every element type.
#define ZU_INSTANTIATE(E)                                      \
  template Vector<E> Matrix<E>::solve(const Vector<E>&) const; \
  template Matrix<E> Matrix<E>::solve(const Matrix<E>&) const;
ZU_FOR_EACH_ELEMENT(ZU_INSTANTIATE)
#undef ZU_INSTANTIATE

}  // namespace zu
