// The inverse, from the canonical form of [A | I], and the regularity
// predicates.
#include <climits>
#include <cmath>
#include <iostream>
#include <type_traits>
#include <utility>

#include "detail.h"
#include "lu.h"
#include "rank_int.h"
#include "reduce.h"
#include "zumatrix.h"

namespace zu {

namespace detail {

namespace {

// The inverse of the n x n matrix d by LU, each element rounded once to E.
// False, with out untouched, when a pivot is zero or NaN or an element is
// not finite in E.
template <class E>
bool inverse_lu(const E* d, int n, E* out) {
  const std::size_t nn = area(n, n);
  lu f(n);
  buffer<double> x(nn, kMatrixNoMemory);
  buffer<int> perm(static_cast<std::size_t>(n), kMatrixNoMemory);
  if (!f.factor(d) || !f.inverse(x.get(), perm.get())) return false;
  for (std::size_t k = 0; k < nn; ++k)
    if (!std::isfinite(static_cast<E>(x[k]))) return false;
  for (std::size_t k = 0; k < nn; ++k) out[k] = static_cast<E>(x[k]);
  return true;
}

}  // namespace

}  // namespace detail

template <class E>
Matrix<E> Matrix<E>::inv() const {
  Matrix zero(1, 1);
  if (!square()) {
    std::cerr << "Attempting to invert a non-square matrix!\n";
    return zero;
  }
  const int n = _nrows;
  if (n > INT_MAX / 2) detail::out_of_memory(detail::kMatrixNoMemory);
  // The canonical form of [A | I] has its last lead beyond n exactly when A
  // is singular, which for int the exact rank tells before any reduction.
  if constexpr (std::is_same_v<E, int>) {
    if (n > 0 && detail::rank_int(data, n, n) < n) {
      std::cerr << "Attempting to invert a singular matrix!\n";
      return zero;
    }
  }
  Matrix M(n, 2 * n);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      M(i, j) = (*this)(i, j);
      M(i, j + n) = i == j ? E(1) : E(0);
    }
  }
  bool scaled = false;
  if (n == 0) {
    M = M.canon();
  } else {
    // canon(), with the note of whether a row was rescaled on the way.
    Matrix s(n, 2 * n);
    scaled = detail::step_rows(M.data, s.data, n, 2 * n);
    detail::canon_rows(s.data, n, 2 * n);
    M = std::move(s);
  }
  // Quirk 1 of zumatrix.h decides; for the 0 x 0 matrix quirk 3.
  if (M.lead(n) > n) {
    std::cerr << "Attempting to invert a singular matrix!\n";
    return zero;
  }
  Matrix Ret(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) Ret(i, j) = M(i, j + n);
  // The singularity test above stays that of the canonical form; only the
  // values are taken from a better-conditioned elimination, and only where
  // the plain steps would have left the range, so their result is open.
  if constexpr (!std::is_same_v<E, int>) {
    if (scaled) {
      M = Matrix(0, 0);  // [A | I] is done with; its room goes to the LU
      detail::inverse_lu(data, n, Ret.data);
    }
  }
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

// Explicit instantiations for every element type.
#define ZU_INSTANTIATE(E)                    \
  template Matrix<E> Matrix<E>::inv() const; \
  template BOOL Matrix<E>::reg() const;      \
  template BOOL Matrix<E>::sing() const;
ZU_FOR_EACH_ELEMENT(ZU_INSTANTIATE)
#undef ZU_INSTANTIATE

}  // namespace zu
