// The inverse (int: from the canonical form of [A | I]; float and double:
// the verdict of A's reduction, the values of LU) and the regularity
// predicates.
#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <type_traits>
#include <utility>

#include "detail.h"
#include "lu.h"
#include "rank_int.h"
#include "reduce.h"
#include "rowops.h"
#include "zumatrix.h"

namespace zu {

namespace detail {

namespace {

// x1 = x + x r for row-major n x n blocks (x1 zero on entry), the
// correction summed apart before it is added.
void corrected(const double* x, const double* r, double* x1, int n) {
  const auto un = static_cast<std::size_t>(n);
  for (std::size_t i = 0; i < un; ++i)
    for (std::size_t k = 0; k < un; ++k) sub_scaled(x1 + i * un, r + k * un, -x[i * un + k], un);
  for (std::size_t k = 0; k < un * un; ++k) x1[k] += x[k];
}

// Up to 4 x 4 the residual of a float inverse is little more than the
// rounding of its elements to float, and rounding each to nearest can leave
// it several times larger than another choice of neighbours does (a closed
// form in float lands closer on some matrices). So each column of out, the
// float inverse of the n x n float matrix a (n <= 4) from its double values
// x, takes of the up to 2^n ways of rounding its elements to one of their
// two neighbouring floats the one whose max_i |(A x_j)_i - [i == j]| is
// least, rounding to nearest on ties; columns with elements that are not
// finite keep it.
void least_residual_columns(const float* a, const double* x, float* out, int n) {
  const auto un = static_cast<std::size_t>(n);
  for (std::size_t j = 0; j < un; ++j) {
    float lo[4], hi[4];
    bool finite = true;
    for (std::size_t k = 0; k < un; ++k) {
      const double e = x[k * un + j];
      const float c = out[k * un + j];
      finite = finite && std::isfinite(e) && std::isfinite(c);
      lo[k] = static_cast<double>(c) > e ? std::nextafter(c, -HUGE_VALF) : c;
      hi[k] = static_cast<double>(c) < e ? std::nextafter(c, HUGE_VALF) : c;
    }
    for (std::size_t i = 0; i < un; ++i)
      for (std::size_t k = 0; k < un; ++k) finite = finite && std::isfinite(a[i * un + k]);
    if (!finite) continue;
    auto worst = [&](const float* v) {
      double m = 0;
      for (std::size_t i = 0; i < un; ++i) {
        // Products of floats are exact in double, their sum nearly so.
        double s = i == j ? -1.0 : 0.0;
        for (std::size_t k = 0; k < un; ++k) s += static_cast<double>(a[i * un + k]) * v[k];
        m = std::max(m, std::fabs(s));
      }
      return m;
    };
    float best[4], v[4];
    for (std::size_t k = 0; k < un; ++k) best[k] = out[k * un + j];
    double least = worst(best);
    for (unsigned mask = 0; mask < 1U << un; ++mask) {
      for (std::size_t k = 0; k < un; ++k) v[k] = (mask >> k & 1U) != 0 ? hi[k] : lo[k];
      const double m = worst(v);
      if (m < least) {
        least = m;
        std::copy(v, v + un, best);
      }
    }
    for (std::size_t k = 0; k < un; ++k) out[k * un + j] = best[k];
  }
}

// The inverse of the n x n matrix d by LU with partial pivoting in double,
// each element rounded once to E; elements beyond E's range become
// infinities. For double, one step of iterative refinement, X + X (I - A X),
// is kept where it lowers max |I - A X|; rounded to float, the double
// values are already as close as float allows, and up to 4 x 4 the
// rounding itself is chosen to lower it.
template <class E>
void inverse_lu(const E* d, int n, E* out) {
  const std::size_t nn = area(n, n);
  lu f(n);
  buffer<double> x(nn, kMatrixNoMemory);
  buffer<int> perm(static_cast<std::size_t>(n), kMatrixNoMemory);
  f.factor(d);
  f.inverse(x.get(), perm.get());
  if constexpr (std::is_same_v<E, double>) {
    buffer<double> a(nn, kMatrixNoMemory), r(nn, kMatrixNoMemory), x1(nn, kMatrixNoMemory);
    f.balanced(d, a.get());
    const double before = residual(a.get(), x.get(), r.get(), static_cast<std::size_t>(n));
    corrected(x.get(), r.get(), x1.get(), n);
    if (residual(a.get(), x1.get(), r.get(), static_cast<std::size_t>(n)) < before)
      std::copy(x1.get(), x1.get() + nn, x.get());
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const std::size_t k = area(i, n) + static_cast<std::size_t>(j);
      out[k] = clean(static_cast<E>(f.unbalanced(x[k], i, j)));
    }
  if constexpr (std::is_same_v<E, float>) {
    if (n <= 4) least_residual_columns(d, x.get(), out, n);
  }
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
