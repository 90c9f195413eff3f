#include "lu.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zu::detail {

lu::lu(int n)
    : n_(n), a_(area(n, n), kMatrixNoMemory), piv_(static_cast<std::size_t>(n), kMatrixNoMemory) {}

template <class E>
bool lu::factor(const E* d) {
  const int n = n_;
  for (std::size_t k = 0, e = area(n, n); k < e; ++k) a_[k] = static_cast<double>(d[k]);
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int i = c + 1; i < n; ++i)
      if (std::fabs(row(i)[c]) > std::fabs(row(p)[c])) p = i;
    if (row(p)[c] == 0) return false;
    piv_[static_cast<std::size_t>(c)] = p;
    if (p != c) std::swap_ranges(row(p), row(p) + n, row(c));
    const double* u = row(c);
    for (int i = c + 1; i < n; ++i) {
      double* a = row(i);
      const double f = a[c] / u[c];
      a[c] = f;
      for (int j = c + 1; j < n; ++j) a[j] -= f * u[j];
    }
  }
  return true;
}

double lu::det() const {
  double det = 1;
  for (int c = 0; c < n_; ++c) {
    if (piv_[static_cast<std::size_t>(c)] != c) det = -det;
    det *= row(c)[c];
  }
  return det;
}

// The substitutions run on whole rows of the inverse at a time, so that the
// inner loops are independent element updates.
bool lu::inverse(double* x, int* perm) const {
  const int n = n_;
  const auto un = static_cast<std::size_t>(n);
  for (int c = 0; c < n; ++c)
    if (!(std::fabs(row(c)[c]) > 0)) return false;
  for (int i = 0; i < n; ++i) perm[i] = i;
  for (int c = 0; c < n; ++c) std::swap(perm[piv_[static_cast<std::size_t>(c)]], perm[c]);
  auto x_row = [&](int i) { return x + area(i, n); };
  // First L Y = P from the top, then U X = Y from the bottom, in place.
  for (int i = 0; i < n; ++i) {
    double* y = x_row(i);
    y[perm[i]] = 1;
    for (int k = 0; k < i; ++k) {
      const double f = row(i)[k];
      const double* yk = x_row(k);
      for (std::size_t j = 0; j < un; ++j) y[j] -= f * yk[j];
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    double* y = x_row(i);
    for (int k = i + 1; k < n; ++k) {
      const double f = row(i)[k];
      const double* xk = x_row(k);
      for (std::size_t j = 0; j < un; ++j) y[j] -= f * xk[j];
    }
    const double piv = row(i)[i];
    for (std::size_t j = 0; j < un; ++j) y[j] /= piv;
  }
  return true;
}

// Explicit instantiations for the floating-point element types, the only
// ones that use LU.
template bool lu::factor<float>(const float*);
template bool lu::factor<double>(const double*);

}  // namespace zu::detail
