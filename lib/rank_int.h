// Internal to the library's implementation files; not installed.

#ifndef ZUMATRIX_RANK_INT_H
#define ZUMATRIX_RANK_INT_H

namespace zu::detail {

// The exact rank over the rationals of the nrows x ncols int matrix stored
// row by row at d (0 when either dimension is 0).
int rank_int(const int* d, int nrows, int ncols);

}  // namespace zu::detail

#endif  // ZUMATRIX_RANK_INT_H
