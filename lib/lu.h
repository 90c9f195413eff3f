// Internal: LU with partial pivoting in double, behind the determinant of
// float and double matrices from 9 x 9 on and their inverses.

#ifndef ZUMATRIX_LU_H
#define ZUMATRIX_LU_H

#include <cmath>

#include "detail.h"

namespace zu::detail {

// P A' = L U of an n x n matrix in double, where A' = R A C with R and C
// diagonal powers of two: the identity, except for double elements so far
// from 1 that the elimination could leave double's range, where each row
// and then each column is centred between its largest and smallest nonzero
// magnitudes (exact, and undone on the results). Partial pivoting keeps
// the multipliers at most 1 in magnitude, which the first-nonzero pivots of
// step() do not.
class lu {
 public:
  // Room for an n x n factorisation; out_of_memory() with the matrix message
  // when it cannot be had.
  explicit lu(int n);
  lu(const lu&) = delete;
  lu& operator=(const lu&) = delete;
  ~lu();

  // Factors the row-major n x n block d. In column c the pivot is the
  // first element of largest magnitude at or below the diagonal. False when
  // a pivot is zero or NaN; the elimination goes on all the same, with the
  // infinities and NaNs that gives.
  template <class E>
  bool factor(const E* d);

  // Whether every element of the last factored matrix was finite.
  bool finite() const { return finite_; }

  // A' of d, as factor() balanced it, in place of the factorisation (which
  // det() and inverse() then no longer have): the refinement needs A' once
  // the inverse is formed, and so takes no block of its own for it.
  template <class E>
  const double* rebalance(const E* d);

  // The determinant of the matrix, rounded once to E: the pivots' product
  // in column order, its sign changed at every exchange of rows, kept as a
  // mantissa and a separate exponent so that only the determinant itself
  // can leave the range. Requires a factorisation without zero pivots.
  template <class E>
  E det() const;

  // X' = A'^-1 = U^-1 L^-1 P into the n x n block x, which must be zero;
  // perm is room for n ints.
  void inverse(double* x, int* perm) const;

  // The powers of two that take A'^-1 to A^-1: element (i, j) is scaled by
  // 2^(inverse_rows()[i] + inverse_cols()[j]); null where A' = A.
  const int* inverse_rows() const { return balanced_ ? cs_ : nullptr; }
  const int* inverse_cols() const { return balanced_ ? rs_ : nullptr; }

  // Element (i, j) of A^-1 from element (i, j) of A'^-1, unrounded unless
  // beyond double's range.
  double unbalanced(double x, int i, int j) const {
    if (!balanced_) return x;
    const int s = cs_[i] + rs_[j];
    return s == 0 ? x : std::ldexp(x, s);
  }

 private:
  // The smallest range that the factorisation splits in two, and the
  // largest matrix it eliminates column by column whole (where the
  // product's packing costs more than it saves).
  static constexpr int kLeaf = 16;
  static constexpr int kWhole = 64;
  static int split(int c0, int c1);
  bool columns(int c0, int c1);
  void solve_lower(int r0, int r1, int j0, int j1);

  const double* row(int i) const { return a_ + area(i, n_); }
  double* row(int i) { return a_ + area(i, n_); }

  int n_;
  double* a_;              // U on and above the diagonal, L's multipliers below,
                           // from alloc() unset: factor() writes it whole
  buffer<double> work_;    // a panel's column and multipliers
  buffer<int> ints_;       // the three below
  int* piv_;               // piv_[c]: the row exchanged with row c in column c
  int* rs_;                // R = diag(2^rs_[i])
  int* cs_;                // C = diag(2^cs_[j])
  bool balanced_ = false;  // whether R or C differs from the identity
  bool finite_ = true;     // whether every element of A was finite
};

}  // namespace zu::detail

#endif  // ZUMATRIX_LU_H
