/*
 * Wraps the caller's raw arrays in Eigen maps, so operands and results are used in place, with the
 * float and double overloads sharing one template per operation.
 */
#include "eigen_native.h"

#include <Eigen/Dense>

namespace bench::native {

namespace {

template <class E>
void multiply(int n, const E* a, const E* b, E* c) {
  using M = Eigen::Matrix<E, Eigen::Dynamic, Eigen::Dynamic>;
  // noalias() writes the product straight into c without a temporary, so c must not overlap a or
  // b.
  Eigen::Map<M>(c, n, n).noalias() = Eigen::Map<const M>(a, n, n) * Eigen::Map<const M>(b, n, n);
}

template <class E>
void invert(int n, const E* a, E* r) {
  using M = Eigen::Matrix<E, Eigen::Dynamic, Eigen::Dynamic>;
  // Partial pivoting does not detect a singular matrix, so a must be invertible.
  Eigen::Map<M>(r, n, n) = Eigen::Map<const M>(a, n, n).partialPivLu().inverse();
}

}  // namespace

void product(int n, const float* a, const float* b, float* c) { multiply(n, a, b, c); }
void product(int n, const double* a, const double* b, double* c) { multiply(n, a, b, c); }
void inverse(int n, const float* a, float* r) { invert(n, a, r); }
void inverse(int n, const double* a, double* r) { invert(n, a, r); }

}  // namespace bench::native
