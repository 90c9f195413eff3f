// Internal: the solution of A X = C for float and double, each element the
// exact solution rounded to nearest.

#ifndef ZUMATRIX_SOLVE_FP_H
#define ZUMATRIX_SOLVE_FP_H

#include <cstddef>

#include "detail.h"

namespace zu::detail {

// r = C - a Z for the count columns of C (cb) and of Z = zh + zl, each of
// rows `stride` apart, summed as if in three times double's precision
// (SumK with K = 3 over every product split exactly in two), into the
// n x count block r, with each element's sum of magnitudes of its terms
// in mag. The same bits on every instruction set.
void deep_residual(const double* a, const double* cb, const double* zh, const double* zl,
                   std::size_t n, std::size_t stride, std::size_t count, double* r, double* mag);

// X = A^-1 C into the n x m block x for the regular n x n matrix a and
// the n x m matrix c, row-major: each element the exact value rounded to
// nearest, ties to even (a zero +0, an infinity beyond the range). Where a
// or c holds an infinity or NaN: LU's values, rounded.
template <class E>
void solve_fp(const E* a, int n, const E* c, std::size_t m, E* x);

}  // namespace zu::detail

#endif  // ZUMATRIX_SOLVE_FP_H
