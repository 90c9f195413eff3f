// Internal: the solution of A X = C for float and double, each element the
// exact solution rounded to nearest.

#ifndef ZUMATRIX_SOLVE_FP_H
#define ZUMATRIX_SOLVE_FP_H

#include <cstddef>

namespace zu::detail {

// X = A^-1 C into the n x m block x for the regular n x n matrix a and
// the n x m matrix c, row-major: each element the exact value rounded to
// nearest, ties to even (a zero +0, an infinity beyond the range). Where a
// or c holds an infinity or NaN: LU's values, rounded.
template <class E>
void solve_fp(const E* a, int n, const E* c, std::size_t m, E* x);

}  // namespace zu::detail

#endif  // ZUMATRIX_SOLVE_FP_H
