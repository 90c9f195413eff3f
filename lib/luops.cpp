// The element loops of LU (rowops.h), in explicit
// vectors (vectors.h), with AVX2 where the processor has it; every lane
// does the scalar operations of the loop it replaces, so every path gives
// the same bits.
#include <cmath>
#include <cstring>

#include "detail.h"
#include "rowops.h"
#include "vectors.h"

namespace zu::detail {

namespace {

// The in-place loops below end on the last four elements, formed before
// the loop and stored after it over the loop's last chunk, which they
// overlap with the same values: no scalar remainder, whose exit branch the
// changing lengths of LU would mispredict.
ZU_INLINE void sub_loop(double* y, const double* x, double f, std::size_t n) {
  std::size_t i = 0;
#ifdef ZU_VECTORS
  if (n >= 4) {
    ZU_LOAD(v4d, ue, y + n - 4);
    ZU_LOAD(v4d, ve, x + n - 4);
    const v4d last = ue - f * ve;
    for (; i + 4 < n; i += 4) {
      ZU_LOAD(v4d, u, y + i);
      ZU_LOAD(v4d, v, x + i);
      const v4d r = u - f * v;
      std::memcpy(y + i, &r, sizeof r);
    }
    std::memcpy(y + n - 4, &last, sizeof last);
    return;
  }
#endif
  for (; i < n; ++i) y[i] -= f * x[i];
}

// The rows below pivot row c of a row-major block, `stride` apart, each
// made x[c] = x[c] / u[c] (the multiplier) and x[j] -= x[c] * u[j] for
// c < j < width.
ZU_INLINE void elim_loop(double* a, std::size_t rows, std::size_t c, std::size_t width,
                         std::size_t stride) {
  const double* u = a - stride;
  for (std::size_t r = 0; r < rows; ++r) {
    double* x = a + r * stride;
    const double f = x[c] / u[c];
    x[c] = f;
    sub_loop(x + c + 1, u + c + 1, f, width - c - 1);
  }
}

// y[i] = (((y[i] - f[0] x[0][i]) - f[1] x[1][i]) - f[2] x[2][i]) - f[3] x[3][i]:
// four of the updates above, in their order, with one pass over y.
ZU_INLINE void sub4_loop(double* y, const double* const* x, const double* f, std::size_t n) {
  std::size_t i = 0;
  const double f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3];
  const double *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3];
#ifdef ZU_VECTORS
  // Vectors pass by reference, as everywhere here.
  auto four = [&](std::size_t k, v4d& r) {
    ZU_LOAD(v4d, u, y + k);
    ZU_LOAD(v4d, v0, x0 + k);
    ZU_LOAD(v4d, v1, x1 + k);
    ZU_LOAD(v4d, v2, x2 + k);
    ZU_LOAD(v4d, v3, x3 + k);
    r = (((u - f0 * v0) - f1 * v1) - f2 * v2) - f3 * v3;
  };
  if (n >= 4) {
    v4d last, r;
    four(n - 4, last);
    for (; i + 4 < n; i += 4) {
      four(i, r);
      std::memcpy(y + i, &r, sizeof r);
    }
    std::memcpy(y + n - 4, &last, sizeof last);
    return;
  }
#endif
  for (; i < n; ++i) y[i] = (((y[i] - f0 * x0[i]) - f1 * x1[i]) - f2 * x2[i]) - f3 * x3[i];
}

void sub_plain(double* y, const double* x, double f, std::size_t n) { sub_loop(y, x, f, n); }
void elim_plain(double* a, std::size_t rows, std::size_t c, std::size_t width, std::size_t stride) {
  elim_loop(a, rows, c, width, stride);
}
void sub4_plain(double* y, const double* const* x, const double* f, std::size_t n) {
  sub4_loop(y, x, f, n);
}
#ifdef ZU_X86_KERNELS
ZU_AVX2 void sub_avx2(double* y, const double* x, double f, std::size_t n) { sub_loop(y, x, f, n); }
ZU_AVX2 void elim_avx2(double* a, std::size_t rows, std::size_t c, std::size_t width,
                       std::size_t stride) {
  elim_loop(a, rows, c, width, stride);
}
ZU_AVX2 void sub4_avx2(double* y, const double* const* x, const double* f, std::size_t n) {
  sub4_loop(y, x, f, n);
}
#endif

constexpr lu_kernels kPlain{sub_plain, elim_plain, sub4_plain};
#ifdef ZU_X86_KERNELS
constexpr lu_kernels kAvx2{sub_avx2, elim_avx2, sub4_avx2};
const lu_kernels kLu[kIsaCount] = {kPlain, kAvx2, kAvx2};
#else
const lu_kernels kLu[kIsaCount] = {kPlain, kPlain, kPlain};
#endif

// Chosen once, so that a row's loop pays no more than an indirect call.
const lu_kernels& loops() {
  static const lu_kernels& k = pick(kLu);
  return k;
}

}  // namespace

const lu_kernels& lu_kernels_for(isa i) { return kLu[static_cast<int>(i)]; }

void sub_scaled(double* y, const double* x, double f, std::size_t n) {
  loops().sub_scaled(y, x, f, n);
}

void sub_scaled4(double* y, const double* const* x, const double* f, std::size_t n) {
  loops().sub_scaled4(y, x, f, n);
}

void eliminate(double* a, std::size_t rows, std::size_t c, std::size_t width, std::size_t stride) {
  loops().eliminate(a, rows, c, width, stride);
}

}  // namespace zu::detail
