// Internal: iterative refinement of an inverse from LU, so that each
// element comes out as the exact inverse rounded once wherever the
// condition of the matrix allows.

#ifndef ZUMATRIX_REFINE_H
#define ZUMATRIX_REFINE_H

namespace zu::detail {

// x, an approximate inverse of the row-major n x n double block a (whose
// elements are floats), refined in double until rounding it to float no
// longer changes: x += x (I - a x), the residual summed in double-double.
void refine_for_float(const double* a, double* x, int n);

// x, an approximate inverse of a, refined as a double-double xh + xl
// (xh = x) until xh no longer changes; x is then xh, the sum rounded once.
void refine_for_double(const double* a, double* x, int n);

}  // namespace zu::detail

#endif  // ZUMATRIX_REFINE_H
