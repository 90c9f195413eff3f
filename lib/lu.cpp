#include "lu.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zu::detail {

lu::lu(int n)
    : n_(n), a_(area(n, n), kMatrixNoMemory), piv_(static_cast<std::size_t>(n), kMatrixNoMemory) {}

// Indexed from the block's start rather than through row pointers, which
// g++ -O2 compiles to markedly slower loops here.
template <class E>
bool lu::factor(const E* d) {
  const int n = n_;
  double* const a = a_.get();
  auto at = [&](int i, int j) -> double& { return a[area(i, n) + static_cast<std::size_t>(j)]; };
  for (std::size_t k = 0, e = area(n, n); k < e; ++k) a[k] = static_cast<double>(d[k]);
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int i = c + 1; i < n; ++i)
      if (std::fabs(at(i, c)) > std::fabs(at(p, c))) p = i;
    if (at(p, c) == 0) return false;
    piv_[static_cast<std::size_t>(c)] = p;
    if (p != c)
      for (int j = 0; j < n; ++j) std::swap(at(p, j), at(c, j));
    for (int i = c + 1; i < n; ++i) {
      const double f = at(i, c) / at(c, c);
      at(i, c) = f;
      for (int j = c + 1; j < n; ++j) at(i, j) -= f * at(c, j);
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
