// Internal to the library's implementation files; not installed.

#ifndef ZUMATRIX_DET_INT_H
#define ZUMATRIX_DET_INT_H

namespace zu::detail {

// The determinant modulo 2^32 of the n x n int matrix stored row by row at
// d, for n >= 1, as int.
int det_mod32(const int* d, int n);

}  // namespace zu::detail

#endif  // ZUMATRIX_DET_INT_H
