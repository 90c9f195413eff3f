/*
 * Views the caller's buffers as Eigen matrices, without copying them, and multiplies them in float
 * or double.
 */
#include "eigen_native.h"

#include <Eigen/Dense>

namespace bench::native {

namespace {

template <class E>
void multiply(int n, const E* a, const E* b, E* c) {
  using M = Eigen::Matrix<E, Eigen::Dynamic, Eigen::Dynamic>;
  // noalias() writes straight into c without a temporary, so c must not overlap a or b.
  Eigen::Map<M>(c, n, n).noalias() = Eigen::Map<const M>(a, n, n) * Eigen::Map<const M>(b, n, n);
}

}  // namespace

void product(int n, const float* a, const float* b, float* c) { multiply(n, a, b, c); }
void product(int n, const double* a, const double* b, double* c) { multiply(n, a, b, c); }

}  // namespace bench::native
