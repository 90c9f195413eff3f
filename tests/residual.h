// The residual by which the inverse's accuracy is judged, shared by the
// inverse tests (which bound it) and bench/inverse_accuracy (which measures
// the bounds against Eigen), so that both sum it the same way.

#ifndef ZUMATRIX_TESTS_RESIDUAL_H
#define ZUMATRIX_TESTS_RESIDUAL_H

#include <cmath>

#include "zumatrix.h"

namespace model {

// max |A X - I| for X given by x(i, j) counted from 1, the products summed in
// long double from the stored elements, so that the figure is the
// inverse's rather than the sum's.
template <class E, class X>
double residual(const zu::Matrix<E>& a, const X& x) {
  const int n = a.nrows();
  double worst = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      long double s = i == j ? -1.0L : 0.0L;
      for (int k = 1; k <= n; ++k)
        s += static_cast<long double>(a(i, k)) * static_cast<long double>(x(k, j));
      worst = std::fmax(worst, static_cast<double>(std::fabs(s)));
    }
  return worst;
}

}  // namespace model

#endif  // ZUMATRIX_TESTS_RESIDUAL_H
