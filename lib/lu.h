// Internal: LU with partial pivoting in double, behind the determinant of
// large float and double matrices and the inverse where the reduction had to
// rescale.

#ifndef ZUMATRIX_LU_H
#define ZUMATRIX_LU_H

#include "detail.h"

namespace zu::detail {

// P A = L U of an n x n matrix, in double. Partial pivoting keeps the
// multipliers at most 1 in magnitude, which the first-nonzero pivots of
// step() do not.
class lu {
 public:
  // Room for an n x n factorisation; out_of_memory() with the matrix message
  // when it cannot be had.
  explicit lu(int n);

  // Factors the row-major n x n block d. In column c the pivot is the
  // first element of largest magnitude at or below the diagonal; false,
  // with the factorisation stopped there, when that pivot is 0 (a NaN pivot
  // does not stop it).
  template <class E>
  bool factor(const E* d);

  // The determinant: the pivots' product in column order, its sign changed
  // at every exchange of rows. Requires a factorisation that did not stop.
  double det() const;

  // X = A^-1 = U^-1 L^-1 P into the n x n block x, which must be zero;
  // perm is room for n ints. False when a pivot is NaN. Requires a
  // factorisation that did not stop.
  bool inverse(double* x, int* perm) const;

 private:
  const double* row(int i) const { return a_.get() + area(i, n_); }

  int n_;
  buffer<double> a_;  // U on and above the diagonal, L's multipliers below
  buffer<int> piv_;   // piv_[c]: the row exchanged with row c in column c
};

}  // namespace zu::detail

#endif  // ZUMATRIX_LU_H
