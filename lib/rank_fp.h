// Internal to the library's implementation files; not installed.

#ifndef ZUMATRIX_RANK_FP_H
#define ZUMATRIX_RANK_FP_H

namespace zu::detail {

// The exact rank over the rationals of the nrows x ncols matrix stored row
// by row at d, each element the binary fraction it is and zero where
// is_zero() says so; where an element is infinite, the count of nonzero
// rows of the rounded steps instead (rank_rows()).
int rank_exact(const float* d, int nrows, int ncols);
int rank_exact(const double* d, int nrows, int ncols);

}  // namespace zu::detail

#endif  // ZUMATRIX_RANK_FP_H
