// Internal to the library's implementation files; not installed.

#ifndef ZUMATRIX_DET_FP_H
#define ZUMATRIX_DET_FP_H

namespace zu::detail {

// Where Hadamard's bound for the finite n x n matrix d, its rows and
// columns scaled to integers, needs at most max_primes word primes: true,
// with out the exact determinant rounded to nearest (ties to even, a signed
// zero or subnormal where it is that small, an infinity beyond the range).
// Otherwise false, out untouched.
template <class E>
bool det_exact(const E* d, int n, int max_primes, E& out);

}  // namespace zu::detail

#endif  // ZUMATRIX_DET_FP_H
