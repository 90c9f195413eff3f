// Internal: iterative refinement of an inverse from LU, so that each
// element comes out as the exact inverse rounded once wherever the
// condition of the matrix allows.

#ifndef ZUMATRIX_REFINE_H
#define ZUMATRIX_REFINE_H

#include <cstddef>

#include "detail.h"
#include "dispatch.h"

namespace zu::detail {

// The operands of residual(): the row-major n x n block a and n x m blocks
// x, lo (null for zero) and r; cols[j] (the first m in order where cols is
// null) is the column of the identity that column j of r takes.
struct residual_job {
  const double* a;
  const double* x;
  const double* lo;
  double* r;
  std::size_t n, m;
  const std::size_t* cols;
};

// r = I - a x - lo, each element the exact sum rounded as if in twice
// double's precision (a compensated dot product over k in increasing
// order), the same bits whichever columns r takes; the largest magnitude of
// r. The same bits on every kernel.
double residual(const residual_job& job);

// Rows [i0, i1) of residual(), as one instruction set's kernel forms them;
// their largest magnitude.
using residual_fn = double (*)(const residual_job& job, std::size_t i0, std::size_t i1);

// The kernel of `i`, for the tests that compare them; only where
// isa_supported(i).
residual_fn residual_kernel(isa i);

// r = I - a x (job.lo unused) by one fused multiply-add a term in
// increasing k, and in the n x m block sums the sum of each element's
// partial magnitudes, one after each term, so that u times it bounds the
// element's error (the running error, without underflow). The same bits on
// every kernel.
void rough_residual(const residual_job& job, double* sums);

// Rows [i0, i1) of rough_residual(), as one instruction set's kernel forms
// them.
using rough_fn = void (*)(const residual_job& job, double* sums, std::size_t i0, std::size_t i1);

// The kernel of `i`, for the tests; only where isa_supported(i).
rough_fn rough_kernel(isa i);

// A bound on ||A^-1 - X|| in the row-sum norm, for x an approximate
// inverse of the row-major n x n block a, from the rough residual of x;
// NaN where the residual is too large for one.
double inverse_error(const double* a, const double* x, int n);

// What the refinement leaves: the columns not proven, in increasing order
// (theirs in the output unset), and bounds in the row-sum norm.
struct refined {
  work_vector<std::size_t> open;
  double inverse_norm;
  double error_norm;  // a bound on ||A^-1 - x||, NaN where none is known
};

// x, an approximate inverse of the row-major n x n double block a (whose
// elements are floats), refined in double, x += x (I - a x) with the
// residual summed in double-double, in the columns that a bound from the
// rough residual of x leaves open, until every element of a column is
// proven to round to one float (rounding.h), which goes to out.
refined refine_for_float(const double* a, double* x, int n, float* out);

// x, an approximate inverse of a, refined as a double-double x + lo (lo
// an n x n block of zeros to begin with) until every element of a column
// is proven to round to one double at the scale 2^(row_exp[i] +
// col_exp[j]) (0 where they are null), which goes to out.
refined refine_for_double(const double* a, double* x, double* lo, int n, const int* row_exp,
                          const int* col_exp, double* out);

// Of the count columns cols of A^-1 that the refinement left open, those
// proven element by element from x (its approximate inverse, with
// ||A^-1 - x|| <= eps in the row-sum norm; x + lo the refined one, lo null
// for zeros) by further steps on those columns alone, each element into
// out (n x n) once it rounds to one E at the scale 2^(row_exp[i] +
// col_exp[j]) (either null for 0). Returns the columns still not proven.
template <class E>
work_vector<std::size_t> prove_inverse(const double* a, const double* x, const double* lo, int n,
                                       double eps, const std::size_t* cols, std::size_t count,
                                       const int* row_exp, const int* col_exp, E* out);

}  // namespace zu::detail

#endif  // ZUMATRIX_REFINE_H
