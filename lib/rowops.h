// Internal: the element loops of the reduction's floating-point rows
// (rowops.cpp) and of LU (luops.cpp), written with
// explicit vectors so that they are vectorised at every optimisation
// level, and run with AVX2 or AVX-512 where the processor has it. Every
// lane does the scalar operations of the loop it replaces (IEEE operations
// without fused multiply-adds), so every path gives the same bits.

#ifndef ZUMATRIX_ROWOPS_H
#define ZUMATRIX_ROWOPS_H

#include <cstddef>
#include <cstdint>

#include "dispatch.h"

namespace zu::detail {

// The bits the float loops test and store. A stored element is flagged in
// the sign bit of (magnitude - kLowBits) | (magnitude + kFloatMinBits):
// zero, subnormal or FLT_MIN itself (which a sum just below it rounds to at
// a subnormal's precision) in the first, infinite or NaN in the second.
namespace rowbits {
inline constexpr std::uint32_t kMagnitude = 0x7fffffff;
inline constexpr std::uint32_t kFloatMinBits = 0x00800000;
inline constexpr std::uint32_t kLowBits = kFloatMinBits + 1;
inline constexpr std::uint32_t kFloatNanBits = 0x7fc00000;
inline constexpr std::uint64_t kDoubleNanBits = 0x7ff8000000000000;
}  // namespace rowbits

// a[i] = a[i] * fn + b[i] * fn1 for i in [from, to), formed in double and
// stored rounded to float (NaNs as the quiet NaN), the double values also
// in w; mx their largest magnitude (valid where every element is finite).
// The sign bit of the result is set when a stored element is zero,
// subnormal, FLT_MIN, infinite or NaN.
std::uint32_t combine_rows(float* a, const float* b, double* w, std::size_t from, std::size_t to,
                           double fn, double fn1, double& mx);

// The largest finite and the smallest nonzero magnitudes of w[i] for i in
// [from, to), 0 and HUGE_VAL when there are none.
void extent(const double* w, std::size_t from, std::size_t to, double& mx, double& mn);

// a[i] = w[i] * f rounded to float (NaNs as the quiet NaN), for i in
// [from, to); f is a power of two.
void store_scaled(float* a, const double* w, std::size_t from, std::size_t to, double f);

// a[i] = w[i] * f (NaNs as the quiet NaN), for i in [from, to); f is a
// power of two.
void store_scaled(double* a, const double* w, std::size_t from, std::size_t to, double f);

// w[i] = a[i] * fn + b[i] * fn1 for i in [from, to). True when every
// element is finite and no product of nonzero factors came out at or below
// DBL_MIN (below it the product lost digits; DBL_MIN itself may be one
// rounded up from below); mx is then the largest magnitude.
bool combine_rows(const double* a, const double* b, double* w, std::size_t from, std::size_t to,
                  double fn, double fn1, double& mx);

// The elimination of a panel of `rows` rows from a, `stride` elements
// apart, and its first `width` columns (width <= rows), exchanging rows
// within the panel alone: for each column k the pivot is the first element
// of largest magnitude at or below the diagonal (a NaN on the diagonal
// kept), its row p exchanged with row k and piv[k] = p; the rows x below
// it take the multiplier x[k] / u[k] in place of x[k] and x[j] -= multiplier
// * u[j] for k < j < width, u the pivot row. col is room for rows + 8
// doubles, f for `rows`. False when a pivot is zero or NaN.
bool eliminate_panel(double* a, std::size_t rows, std::size_t width, std::size_t stride, int* piv,
                     double* col, double* f);

// Rows i = 1 to count - 1 of the `width` columns of y (rows `stride`
// apart) take y_i[j] -= l[i * stride + k] * y_k[j] for k = 0 to i - 1 in
// this order: the unit lower triangle of l solved on y.
void solve_unit_lower(const double* l, double* y, std::size_t count, std::size_t width,
                      std::size_t stride);

// The count x count block y (rows `stride` apart), for rows i = 1 to
// count - 1, takes y_i[j] -= l[i * stride + k] * y_k[j] for j <= k, for k
// = 0 to i - 1 in this order: with the identity in y, the inverse of the
// unit lower triangle of l, each element's terms as row updates of y_k's
// first k + 1 elements give them.
void invert_unit_lower(const double* l, double* y, std::size_t count, std::size_t stride);

// Rows i = count - 1 down to 0 of the `width` columns of y (rows `stride`
// apart) take y_i[j] -= u[i * stride + k] * y_k[j] for k = i + 1 to
// count - 1 in this order and then y_i[j] /= u[i * stride + i]: the upper
// triangle of u solved on y.
void solve_upper(const double* u, double* y, std::size_t count, std::size_t width,
                 std::size_t stride);

// Exchanges the n elements of x and y.
void swap_elements(double* x, double* y, std::size_t n);

// a[k] = d[k] for k in [0, count), in double; whether every element is
// finite.
bool widen(const float* d, double* a, std::size_t count);
bool widen(const double* d, double* a, std::size_t count);

// The row loops of one instruction set, as the functions above choose them;
// the tests call every variant through it.
struct row_kernels {
  std::uint32_t (*combine_float)(float*, const float*, double*, std::size_t, std::size_t, double,
                                 double, double&);
  void (*extent)(const double*, std::size_t, std::size_t, double&, double&);
  void (*scale_float)(float*, const double*, std::size_t, std::size_t, double);
  void (*scale_double)(double*, const double*, std::size_t, std::size_t, double);
  bool (*combine_double)(const double*, const double*, double*, std::size_t, std::size_t, double,
                         double, double&);
};
// The row loops of `i`; only where isa_supported(i).
const row_kernels& row_kernels_for(isa i);
#ifdef ZU_X86_KERNELS
// The AVX-512 row loops (rowops_avx512.cpp); only where isa_supported(isa::avx512).
extern const row_kernels kRowsAvx512;
#endif

// The LU loops of one instruction set.
struct lu_kernels {
  bool (*panel)(double*, std::size_t, std::size_t, std::size_t, int*, double*, double*);
  void (*lower)(const double*, double*, std::size_t, std::size_t, std::size_t);
  void (*diagonal)(const double*, double*, std::size_t, std::size_t);
  void (*upper)(const double*, double*, std::size_t, std::size_t, std::size_t);
  void (*swap)(double*, double*, std::size_t);
  bool (*widen_float)(const float*, double*, std::size_t);
  bool (*widen_double)(const double*, double*, std::size_t);
};
#ifdef ZU_X86_KERNELS
// The AVX-512 panel (luops_avx512.cpp), as eliminate_panel(); only where
// isa_supported(isa::avx512).
bool panel_avx512(double* a, std::size_t rows, std::size_t width, std::size_t stride, int* piv,
                  double* col, double* f);
#endif
// The LU loops of `i`; only where isa_supported(i).
const lu_kernels& lu_kernels_for(isa i);

}  // namespace zu::detail

#endif  // ZUMATRIX_ROWOPS_H
