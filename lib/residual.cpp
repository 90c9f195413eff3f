// The residual of the inverse's refinement, r = I - a x - lo (refine.h),
// each element a compensated dot product: every product split exactly into
// its rounded value and error by a fused multiply-add, the rounded values
// summed with their errors gathered apart (Ogita, Rump and Oishi's Dot2),
// so that the element is as if summed in twice double's precision and
// rounded once. Every element takes the same operations in the same order
// on every path, so every path gives the same bits: the plain one takes
// fma.h's fused multiply-add (exact in software where there is no
// instruction), the AVX2 and AVX-512 ones the instruction, on tiles of two
// rows of r by two vectors held in registers over the whole k range, and
// on any number of threads.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "dispatch.h"
#include "fma.h"
#include "refine.h"
#include "threads.h"

#ifdef ZU_X86_KERNELS
#include <immintrin.h>
#endif

namespace zu::detail {

namespace {

// Element (i, j): s and c start at [i == j] and -lo(i, j); Fma is the
// fused multiply-add.
#define ZU_DOT2(FMA)                    \
  for (std::size_t k = 0; k < n; ++k) { \
    const double b = x[k * n + j];      \
    const double p = ai[k] * b;         \
    const double e = FMA(ai[k], b, -p); \
    const double t = s - p;             \
    const double z = t - s;             \
    c += ((s - (t - z)) - (p + z)) - e; \
    s = t;                              \
  }                                     \
  return s + c;

double dot2_plain(const double* ai, const double* x, std::size_t j, std::size_t n, double s,
                  double c) {
  ZU_DOT2(fma)
}

#ifdef ZU_X86_KERNELS
__attribute__((target("fma"))) double dot2_fma(const double* ai, const double* x, std::size_t j,
                                               std::size_t n, double s, double c) {
  ZU_DOT2(__builtin_fma)
}
#endif
#undef ZU_DOT2
double start_s(std::size_t i, std::size_t j) { return i == j ? 1.0 : 0.0; }
double start_c(const double* lo, std::size_t i, std::size_t j, std::size_t n) {
  return lo == nullptr ? 0.0 : -lo[i * n + j];
}

template <double (*Dot)(const double*, const double*, std::size_t, std::size_t, double, double)>
double rows_of(const double* a, const double* x, const double* lo, double* r, std::size_t n,
               std::size_t i0, std::size_t i1) {
  double mx = 0;
  for (std::size_t i = i0; i < i1; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      const double v = Dot(a + i * n, x, j, n, start_s(i, j), start_c(lo, i, j, n));
      r[i * n + j] = v;
      mx = std::fmax(mx, std::fabs(v));
    }
  return mx;
}

double rows_plain(const double* a, const double* x, const double* lo, double* r, std::size_t n,
                  std::size_t i0, std::size_t i1) {
  return rows_of<dot2_plain>(a, x, lo, r, n, i0, i1);
}

#ifdef ZU_X86_KERNELS
// The tile loop for a vector type V of L lanes: rows i and i + 1 (or i
// alone when `two` is false), columns j to j + 2L. The last columns are
// taken as the 2L that end at n, recomputing some with the same bits; a
// block narrower than 2L columns goes to the scalar loop.
// One term of tile t, written out four times: a loop over t leaves the
// tiles in memory at -O2.
#define ZU_TERM(T, F, B, MUL, FMSUB, ADD, SUB)                      \
  {                                                                 \
    const auto p = MUL(F, B);                                       \
    const auto e = FMSUB(F, B, p);                                  \
    const auto u = SUB(s[T], p);                                    \
    const auto z = SUB(u, s[T]);                                    \
    c[T] = ADD(c[T], SUB(SUB(SUB(s[T], SUB(u, z)), ADD(p, z)), e)); \
    s[T] = u;                                                       \
  }
#define ZU_RESIDUAL_TILES(V, L, LOAD, STORE, SET1, FMSUB, ADD, SUB, MUL)                 \
  constexpr std::size_t kWidth = std::size_t{2} * (L);                                   \
  double mx = 0;                                                                         \
  if (n < kWidth) return rows_of<dot2_fma>(a, x, lo, r, n, i0, i1);                      \
  for (std::size_t i = i0; i < i1; i += 2) {                                             \
    const bool two = i + 1 < i1;                                                         \
    const double* a0 = a + i * n;                                                        \
    const double* a1 = two ? a0 + n : a0;                                                \
    for (std::size_t jj = 0; jj < n; jj += kWidth) {                                     \
      const std::size_t j = jj + kWidth <= n ? jj : n - kWidth;                          \
      double init[4][kWidth];                                                            \
      for (std::size_t q = 0; q < kWidth; ++q) {                                         \
        init[0][q] = start_s(i, j + q);                                                  \
        init[1][q] = start_c(lo, i, j + q, n);                                           \
        init[2][q] = two ? start_s(i + 1, j + q) : 0.0;                                  \
        init[3][q] = two ? start_c(lo, i + 1, j + q, n) : 0.0;                           \
      }                                                                                  \
      V s[4] = {LOAD(init[0]), LOAD(init[0] + (L)), LOAD(init[2]), LOAD(init[2] + (L))}; \
      V c[4] = {LOAD(init[1]), LOAD(init[1] + (L)), LOAD(init[3]), LOAD(init[3] + (L))}; \
      for (std::size_t k = 0; k < n; ++k) {                                              \
        const V b[2] = {LOAD(x + k * n + j), LOAD(x + k * n + j + (L))};                 \
        const V f[2] = {SET1(a0[k]), SET1(a1[k])};                                       \
        ZU_TERM(0, f[0], b[0], MUL, FMSUB, ADD, SUB)                                     \
        ZU_TERM(1, f[0], b[1], MUL, FMSUB, ADD, SUB)                                     \
        ZU_TERM(2, f[1], b[0], MUL, FMSUB, ADD, SUB)                                     \
        ZU_TERM(3, f[1], b[1], MUL, FMSUB, ADD, SUB)                                     \
      }                                                                                  \
      for (int t = 0; t < (two ? 4 : 2); ++t) {                                          \
        double out[L];                                                                   \
        STORE(out, ADD(s[t], c[t]));                                                     \
        double* row = r + (i + static_cast<std::size_t>(t / 2)) * n + j +                \
                      static_cast<std::size_t>(t % 2) * (L);                             \
        for (std::size_t q = 0; q < (L); ++q) {                                          \
          row[q] = out[q];                                                               \
          mx = std::fmax(mx, std::fabs(out[q]));                                         \
        }                                                                                \
      }                                                                                  \
    }                                                                                    \
  }                                                                                      \
  return mx;

__attribute__((target("avx2,fma"))) double rows_avx2(const double* a, const double* x,
                                                     const double* lo, double* r, std::size_t n,
                                                     std::size_t i0, std::size_t i1) {
  ZU_RESIDUAL_TILES(__m256d, 4, _mm256_loadu_pd, _mm256_storeu_pd, _mm256_set1_pd, _mm256_fmsub_pd,
                    _mm256_add_pd, _mm256_sub_pd, _mm256_mul_pd)
}

__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx2,fma"))) double rows_avx512(
    const double* a, const double* x, const double* lo, double* r, std::size_t n, std::size_t i0,
    std::size_t i1) {
  ZU_RESIDUAL_TILES(__m512d, 8, _mm512_loadu_pd, _mm512_storeu_pd, _mm512_set1_pd, _mm512_fmsub_pd,
                    _mm512_add_pd, _mm512_sub_pd, _mm512_mul_pd)
}
#undef ZU_RESIDUAL_TILES
#undef ZU_TERM

const residual_fn kResidual[kIsaCount] = {rows_plain, rows_avx2, rows_avx512};
#else
const residual_fn kResidual[kIsaCount] = {rows_plain, rows_plain, rows_plain};
#endif

}  // namespace

residual_fn residual_kernel(isa i) { return kResidual[static_cast<int>(i)]; }

// With ZUMATRIX_THREADS, bands of rows on threads of their own, at least
// kBand rows each; every element's sum is the same on any of them.
constexpr std::size_t kBand = 32;

double residual(const double* a, const double* x, const double* lo, double* r, std::size_t n) {
  static const residual_fn k = pick(kResidual);
  const std::size_t parts = std::min<std::size_t>(thread_count(), n / kBand);
  if (parts <= 1) return k(a, x, lo, r, n, 0, n);
  auto band = [&](unsigned i) { k(a, x, lo, r, n, n * i / parts, n * (i + 1) / parts); };
  on_threads(static_cast<unsigned>(parts), band);
  double mx = 0;
  for (std::size_t e = 0; e < n * n; ++e) mx = std::fmax(mx, std::fabs(r[e]));
  return mx;
}

}  // namespace zu::detail
