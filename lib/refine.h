// Internal: iterative refinement of an inverse from LU, so that each
// element comes out as the exact inverse rounded once wherever the
// condition of the matrix allows.

#ifndef ZUMATRIX_REFINE_H
#define ZUMATRIX_REFINE_H

#include <cstddef>

#include "dispatch.h"

namespace zu::detail {

// r = I - a x - lo for row-major n x n blocks (lo null for zero), each
// element the exact sum rounded as if in twice double's precision (a
// compensated dot product over k in increasing order); the largest
// magnitude of r. The same bits on every kernel.
double residual(const double* a, const double* x, const double* lo, double* r, std::size_t n);

// Rows [i0, i1) of residual(), as one instruction set's kernel forms them;
// their largest magnitude.
using residual_fn = double (*)(const double* a, const double* x, const double* lo, double* r,
                               std::size_t n, std::size_t i0, std::size_t i1);

// The kernel of `i`, for the tests that compare them; only where
// isa_supported(i).
residual_fn residual_kernel(isa i);

// x, an approximate inverse of the row-major n x n double block a (whose
// elements are floats), refined in double until rounding it to float no
// longer changes: x += x (I - a x), the residual summed in double-double.
void refine_for_float(const double* a, double* x, int n);

// x, an approximate inverse of a, refined as a double-double xh + xl
// (xh = x) until xh no longer changes; x is then xh, the sum rounded once.
void refine_for_double(const double* a, double* x, int n);

}  // namespace zu::detail

#endif  // ZUMATRIX_REFINE_H
