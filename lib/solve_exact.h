// Internal: the exact solution of A X = C for chosen columns of C, each
// element rounded once; where the floating-point paths cannot prove their
// result, this decides it.

#ifndef ZUMATRIX_SOLVE_EXACT_H
#define ZUMATRIX_SOLVE_EXACT_H

#include <cstddef>

namespace zu::detail {

// For the finite regular n x n matrix a and the finite n x m matrix c
// (row-major; null for the identity, m = n), writes column cols[k] of
// X = A^-1 C into the n x m block x for each of the count columns: each
// element the exact value rounded to nearest, ties to even (Out = E), or
// truncated toward zero and saturating (Out = int, E = double holding
// ints). By Cramer's rule over the integer matrix of scaled.h, modulo
// enough word primes for Hadamard's bound on the minors.
template <class E, class Out>
void solve_exact(const E* a, int n, const E* c, std::size_t m, const std::size_t* cols,
                 std::size_t count, Out* x);

}  // namespace zu::detail

#endif  // ZUMATRIX_SOLVE_EXACT_H
