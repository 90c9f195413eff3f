// Internal to the library's implementation files; not installed.

#ifndef ZUMATRIX_INVERSE_INT_H
#define ZUMATRIX_INVERSE_INT_H

namespace zu::detail {

// The exact inverse of the n x n int matrix stored row by row at d (n >= 1)
// into out, and true, where it is a matrix of ints (det = +-1, every element
// within int); otherwise false, out unspecified.
bool inverse_int(const int* d, int n, int* out);

}  // namespace zu::detail

#endif  // ZUMATRIX_INVERSE_INT_H
