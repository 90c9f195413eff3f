// The inverse (int: the exact one where it is a matrix of ints, elsewhere
// from the canonical form of [A | I]; float and double: the verdict of A's
// reduction, the values of LU) and the regularity predicates.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <iostream>
#include <limits>
#include <type_traits>
#include <utility>

#include "detail.h"
#include "inverse_int.h"
#include "lu.h"
#include "rank_int.h"
#include "reduce.h"
#include "refine.h"
#include "solve_exact.h"
#include "zumatrix.h"

namespace zu {

namespace detail {

namespace {

// The inverse of the n x n regular matrix d: LU with partial pivoting in
// double, then refinement (refine.h) of the balanced matrix's inverse,
// which proves most columns; the exact solution takes the others. A
// matrix with an infinity has no exact inverse: LU's values, rounded.
template <class E>
void inverse_lu(const E* d, int n, E* out) {
  const std::size_t nn = area(n, n);
  const auto un = static_cast<std::size_t>(n);
  lu f(n);
  buffer<double> x(nn, kMatrixNoMemory);
  {
    buffer<int> perm(un, kMatrixNoMemory);
    f.factor(d);
    f.inverse(x.get(), perm.get());
  }
  if (!f.finite()) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const std::size_t k = area(i, n) + static_cast<std::size_t>(j);
        out[k] = clean(static_cast<E>(f.unbalanced(x[k], i, j)));
      }
    return;
  }
  const double* a = f.rebalance(d);
  refined r;
  buffer<double> lo;
  if constexpr (std::is_same_v<E, float>)
    r = refine_for_float(a, x.get(), n, out);
  else
    r = refine_for_double(a, x.get(), lo.take(nn, kMatrixNoMemory), n, f.inverse_rows(),
                          f.inverse_cols(), out);
  if (!r.open.empty())
    r.open = prove_inverse(a, x.get(), lo.get(), n, r.error_norm, r.open.data(), r.open.size(),
                           f.inverse_rows(), f.inverse_cols(), out);
  if (!r.open.empty())
    solve_exact(d, n, static_cast<const E*>(nullptr), un, r.open.data(), r.open.size(), out);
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
  if constexpr (!std::is_same_v<E, int>) {
    if (n > 0) {
      // With unbounded exponents the left half of [A | I] goes through the
      // steps of A itself, so A's rank decides.
      if (rank() < n) {
        std::cerr << "Attempting to invert a singular matrix!\n";
        return zero;
      }
      Matrix r(n, n);
      detail::inverse_lu(data, n, r.data);
      return r;
    }
  }
  if (n > INT_MAX / 2) detail::out_of_memory(detail::kMatrixNoMemory);
  // The canonical form of [A | I] has its last lead beyond n exactly when A
  // is singular, which for int the exact rank tells before any reduction.
  if constexpr (std::is_same_v<E, int>) {
    if (n > 0 && detail::rank_int(data, n, n) < n) {
      std::cerr << "Attempting to invert a singular matrix!\n";
      return zero;
    }
    if (Matrix x(n, n); n > 0 && detail::inverse_int(data, n, x.data)) return x;
  }
  Matrix M(n, 2 * n);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      M(i, j) = (*this)(i, j);
      M(i, j + n) = i == j ? E(1) : E(0);
    }
  }
  M = M.canon();
  // Quirk 1 of zumatrix.h decides; for the 0 x 0 matrix quirk 3.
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

// Explicit instantiations for every element type.
#define ZU_INSTANTIATE(E)                    \
  template Matrix<E> Matrix<E>::inv() const; \
  template BOOL Matrix<E>::reg() const;      \
  template BOOL Matrix<E>::sing() const;
ZU_FOR_EACH_ELEMENT(ZU_INSTANTIATE)
#undef ZU_INSTANTIATE

}  // namespace zu
