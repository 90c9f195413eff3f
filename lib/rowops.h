// Internal: the element loops of the reduction's floating-point rows
// (rowops.cpp) and of LU (luops.cpp), written with
// explicit vectors so that they are vectorised at every optimisation
// level, and run with AVX2 or AVX-512 where the processor has it. Every
// lane does the scalar operations of the loop it replaces (IEEE operations,
// a fused multiply-add only where its product is exact, so that it rounds
// as the product and sum do), so every path gives the same bits.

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

// What a float combination leaves besides the row: its largest magnitude,
// from where w holds the doubles, and whether a stored element is odd
// (zero, subnormal, FLT_MIN, infinite or NaN). Small enough to come back in
// registers. A kernel may skip storing the doubles in front of w_from:
// those elements are not odd, so their floats already are the doubles
// rounded at float's full precision, and their magnitudes come back apart.
// The lanes of the smallest magnitudes that a float combination leaves
// unreduced (see row_kernels::combine_float).
inline constexpr int kLeadLanes = 8;

struct float_combined {
  double mx;             // the largest magnitude of [from, to), valid where all are finite
  std::uint32_t w_from;  // w holds the doubles of [w_from, to)
  std::uint32_t odd;     // nonzero where an element is odd
};

// The largest finite and the smallest nonzero magnitudes of w[i] for i in
// [from, to), 0 and HUGE_VAL when there are none.
void extent(const double* w, std::size_t from, std::size_t to, double& mx, double& mn);

// a[i] = w[i] * f rounded to float (NaNs as the quiet NaN), for i in
// [from, to); f is a power of two.
void store_scaled(float* a, const double* w, std::size_t from, std::size_t to, double f);

// a[i] = w[i] * f (NaNs as the quiet NaN), for i in [from, to); f is a
// power of two.
void store_scaled(double* a, const double* w, std::size_t from, std::size_t to, double f);

// What a double combination leaves besides the row: its largest finite
// magnitude, from where w holds the new elements, and whether one is odd:
// not finite, or with a product of a nonzero element at or below DBL_MIN
// (below it the product lost digits; DBL_MIN itself may be one rounded up
// from below).
struct double_combined {
  double mx;             // the largest finite magnitude of [from, to)
  std::uint32_t w_from;  // w holds the new elements of [w_from, to), a those in front
  std::uint32_t odd;     // nonzero where an element is odd
};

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

struct float_run;
struct float_stop;

// The row loops of one instruction set, as the functions above choose them;
// the tests call every variant through it.
struct row_kernels {
  // combine_float(a, b, w, from, to, fn, fn1, lead): a[i] = a[i] * fn +
  // b[i] * fn1 for i in [from, to), formed in double and stored rounded to
  // float (NaNs as the quiet NaN), the doubles of [w_from, to) also in w;
  // where an element is odd, w_from is at most its index. lead[0] is the
  // largest magnitude of [from, w_from) and the least of lead[1] to
  // lead[kLeadLanes] its smallest (0 and HUGE_VAL when it is empty), left
  // unreduced, as only the rare rescaling needs it. b is a float row as
  // doubles, converted once for all the rows it is combined with; fn and
  // fn1 are floats times a power of two that keeps every product normal in
  // double, so that each product is exact. The float policy of the
  // reduction keeps this entry of the chosen table and calls it per row.
  float_combined (*combine_float)(float*, const double*, double*, std::size_t, std::size_t, double,
                                  double, double*);
  void (*extent)(const double*, std::size_t, std::size_t, double&, double&);
  void (*scale_float)(float*, const double*, std::size_t, std::size_t, double);
  void (*scale_double)(double*, const double*, std::size_t, std::size_t, double);
  // combine_double(a, b, w, from, to, fn, fn1): a[i] * fn + b[i] * fn1 for
  // i in [from, to) into w[i], or, in front of w_from, where none of them is
  // odd, into a[i] in place; a[w_from, to) is left as it was, and where an
  // element is odd, w_from is at most its index.
  double_combined (*combine_double)(double*, const double*, double*, std::size_t, std::size_t,
                                    double, double);
  // combine_run(r, lows, count, leads, stop): the float reduction's common
  // combination (floatrun.h) with the upper row of r of rows lows[0] to
  // lows[count - 1] in turn, each one's lead in leads[k], until one leaves
  // the common case. Returns that one's place, with *stop, or count.
  int (*combine_run)(const float_run&, const int*, int, int*, float_stop*);
};
// The row loops of `i`; only where isa_supported(i).
const row_kernels& row_kernels_for(isa i);
// The row loops the dispatch seam chose for this process, for callers that
// keep an entry rather than pay a call of the functions above per row.
const row_kernels& chosen_row_kernels();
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
