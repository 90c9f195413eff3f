// The residual of the inverse's refinement, r = I - a x - lo (refine.h),
// each element a compensated dot product: every product split exactly into
// its rounded value and error by a fused multiply-add, the rounded values
// summed with their errors gathered apart (Ogita, Rump and Oishi's Dot2),
// so that the element is as if summed in twice double's precision and
// rounded once. Every element takes the same operations in the same order
// on every path, so every path gives the same bits: the plain one takes
// fma.h's fused multiply-add (exact in software where there is no
// instruction), the AVX2 and AVX-512 ones the instruction, on tiles of four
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
#include "intrinsics.h"
#endif

namespace zu::detail {

namespace {

// Element (i, j): s and c start at the identity's and -lo(i, j); Fma is
// the fused multiply-add.
#define ZU_DOT2(FMA)                    \
  for (std::size_t k = 0; k < n; ++k) { \
    const double b = x[k * m + j];      \
    const double p = ai[k] * b;         \
    const double e = FMA(ai[k], b, -p); \
    const double t = s - p;             \
    const double z = t - s;             \
    c += ((s - (t - z)) - (p + z)) - e; \
    s = t;                              \
  }                                     \
  return s + c;

double dot2_plain(const double* ai, const double* x, std::size_t j, std::size_t n, std::size_t m,
                  double s, double c) {
  ZU_DOT2(fma)
}

#ifdef ZU_X86_KERNELS
__attribute__((target("fma"))) double dot2_fma(const double* ai, const double* x, std::size_t j,
                                               std::size_t n, std::size_t m, double s, double c) {
  ZU_DOT2(__builtin_fma)
}
#endif
#undef ZU_DOT2
double start_s(const residual_job& job, std::size_t i, std::size_t j) {
  return i == (job.cols == nullptr ? j : job.cols[j]) ? 1.0 : 0.0;
}
double start_c(const residual_job& job, std::size_t i, std::size_t j) {
  return job.lo == nullptr ? 0.0 : -job.lo[i * job.m + j];
}

// Element (i, j) of the rough residual: s from the identity's, one fused
// multiply-add a term, e the sum of s's magnitudes after each.
#define ZU_ROUGH(FMA)                   \
  double e = 0;                         \
  for (std::size_t k = 0; k < n; ++k) { \
    s = FMA(-ai[k], x[k * m + j], s);   \
    e += std::fabs(s);                  \
  }                                     \
  *sum = e;                             \
  return s;

double rough_plain(const double* ai, const double* x, std::size_t j, std::size_t n, std::size_t m,
                   double s, double* sum) {
  ZU_ROUGH(fma)
}

#ifdef ZU_X86_KERNELS
__attribute__((target("fma"))) double rough_fma(const double* ai, const double* x, std::size_t j,
                                                std::size_t n, std::size_t m, double s,
                                                double* sum) {
  ZU_ROUGH(__builtin_fma)
}
#endif
#undef ZU_ROUGH

template <double (*Rough)(const double*, const double*, std::size_t, std::size_t, std::size_t,
                          double, double*)>
void rough_rows(const residual_job& job, double* e, std::size_t i0, std::size_t i1) {
  const std::size_t n = job.n, m = job.m;
  for (std::size_t i = i0; i < i1; ++i)
    for (std::size_t j = 0; j < m; ++j)
      job.r[i * m + j] = Rough(job.a + i * n, job.x, j, n, m, start_s(job, i, j), e + i * m + j);
}

void rough_plain_rows(const residual_job& job, double* e, std::size_t i0, std::size_t i1) {
  rough_rows<rough_plain>(job, e, i0, i1);
}

template <double (*Dot)(const double*, const double*, std::size_t, std::size_t, std::size_t, double,
                        double)>
double rows_of(const residual_job& job, std::size_t i0, std::size_t i1) {
  const std::size_t n = job.n, m = job.m;
  double mx = 0;
  for (std::size_t i = i0; i < i1; ++i)
    for (std::size_t j = 0; j < m; ++j) {
      const double v = Dot(job.a + i * n, job.x, j, n, m, start_s(job, i, j), start_c(job, i, j));
      job.r[i * m + j] = v;
      mx = std::fmax(mx, std::fabs(v));
    }
  return mx;
}

#ifdef ZU_X86_KERNELS
// Rows i to i + 3 of column j at once, four chains that the processor
// overlaps, for blocks narrower than a tile; each element's operations as
// in ZU_DOT2.
#define ZU_DOT2_STEP(S, C, A)                   \
  {                                             \
    const double p = (A)*b;                     \
    const double e = __builtin_fma((A), b, -p); \
    const double t = (S)-p;                     \
    const double z = t - (S);                   \
    (C) += (((S) - (t - z)) - (p + z)) - e;     \
    (S) = t;                                    \
  }
__attribute__((target("fma"))) void dot2_fma4(const residual_job& job, std::size_t i, std::size_t j,
                                              double* mx) {
  const std::size_t n = job.n, m = job.m;
  const double *a0 = job.a + i * n, *a1 = a0 + n, *a2 = a1 + n, *a3 = a2 + n;
  double s0 = start_s(job, i, j), s1 = start_s(job, i + 1, j), s2 = start_s(job, i + 2, j),
         s3 = start_s(job, i + 3, j);
  double c0 = start_c(job, i, j), c1 = start_c(job, i + 1, j), c2 = start_c(job, i + 2, j),
         c3 = start_c(job, i + 3, j);
  for (std::size_t k = 0; k < n; ++k) {
    const double b = job.x[k * m + j];
    ZU_DOT2_STEP(s0, c0, a0[k])
    ZU_DOT2_STEP(s1, c1, a1[k])
    ZU_DOT2_STEP(s2, c2, a2[k])
    ZU_DOT2_STEP(s3, c3, a3[k])
  }
  const double v[4] = {s0 + c0, s1 + c1, s2 + c2, s3 + c3};
  for (std::size_t t = 0; t < 4; ++t) {
    job.r[(i + t) * m + j] = v[t];
    *mx = std::fmax(*mx, std::fabs(v[t]));
  }
}
#undef ZU_DOT2_STEP

// rows_of() with the fused multiply-add, four rows at a time.
__attribute__((target("fma"))) double rows_narrow(const residual_job& job, std::size_t i0,
                                                  std::size_t i1) {
  double mx = 0;
  std::size_t i = i0;
  for (; i + 4 <= i1; i += 4)
    for (std::size_t j = 0; j < job.m; ++j) dot2_fma4(job, i, j, &mx);
  return std::fmax(mx, rows_of<dot2_fma>(job, i, i1));
}
#endif

double rows_plain(const residual_job& job, std::size_t i0, std::size_t i1) {
  return rows_of<dot2_plain>(job, i0, i1);
}

#ifdef ZU_X86_KERNELS
// The tile loop for a vector type V of L lanes: rows i to i + 3 (the rows
// past i1 repeat row i and are not stored), columns j to j + 2L. The last
// columns are taken as the 2L that end at m, recomputing some with the
// same bits; a block narrower than 2L columns goes to the scalar loop.
// Each block of columns of x is taken by every row in turn, so that it
// stays in the cache while rows of a pass through.
//
// Each term is ten additions and multiplications, eight of them sums,
// where the processor may have as many multiply as add units: three sums
// go to the multiply units as fused multiply-adds by an opaque one (FADD,
// FSUB), which round exactly as the sums do, so that the units share the
// work. The running sums s and c stay plain additions, which are quicker
// on the chains from one k to the next. max(|v|, mx) is mx where v is NaN,
// as fmax(mx, |v|) is.
#define ZU_FADD(a, b) ZU_V_FMADD(a, one, b)
#define ZU_FSUB(a, b) ZU_V_FNMADD(b, one, a)
// One term of tile t, written out eight times: a loop over t leaves the
// tiles in memory at -O2.
#define ZU_TERM(T, F, B)                                                                       \
  {                                                                                            \
    const auto p = ZU_V_MUL(F, B);                                                             \
    const auto e = ZU_V_FMSUB(F, B, p);                                                        \
    const auto u = ZU_V_SUB(s[T], p);                                                          \
    const auto z = ZU_V_SUB(u, s[T]);                                                          \
    c[T] = ZU_V_ADD(c[T], ZU_FSUB(ZU_FSUB(ZU_V_SUB(s[T], ZU_V_SUB(u, z)), ZU_FADD(p, z)), e)); \
    s[T] = u;                                                                                  \
  }
#define ZU_RESIDUAL_TILES(V, L)                                                             \
  constexpr std::size_t kWidth = std::size_t{2} * (L), kRows = 4;                           \
  if (job.m < kWidth) return rows_narrow(job, i0, i1);                                      \
  const std::size_t n = job.n, m = job.m;                                                   \
  const double* const x = job.x;                                                            \
  V one = ZU_V_SET1(1.0);                                                                   \
  __asm__("" : "+v"(one));                                                                  \
  V mx = ZU_V_SET1(0.0);                                                                    \
  const V sign = ZU_V_SET1(-0.0);                                                           \
  for (std::size_t jj = 0; jj < m; jj += kWidth) {                                          \
    const std::size_t j = jj + kWidth <= m ? jj : m - kWidth;                               \
    for (std::size_t i = i0; i < i1; i += kRows) {                                          \
      const std::size_t rows = std::min(kRows, i1 - i);                                     \
      const double* ar[kRows];                                                              \
      for (std::size_t t = 0; t < kRows; ++t) ar[t] = job.a + (i + (t < rows ? t : 0)) * n; \
      double init[2 * kRows][kWidth];                                                       \
      for (std::size_t t = 0; t < kRows; ++t)                                               \
        for (std::size_t q = 0; q < kWidth; ++q) {                                          \
          init[2 * t][q] = t < rows ? start_s(job, i + t, j + q) : 0.0;                     \
          init[2 * t + 1][q] = t < rows ? start_c(job, i + t, j + q) : 0.0;                 \
        }                                                                                   \
      V s[2 * kRows], c[2 * kRows];                                                         \
      for (std::size_t t = 0; t < 2 * kRows; ++t) {                                         \
        s[t] = ZU_V_LOAD(init[t & ~std::size_t{1}] + (t % 2) * (L));                        \
        c[t] = ZU_V_LOAD(init[t | 1] + (t % 2) * (L));                                      \
      }                                                                                     \
      for (std::size_t k = 0; k < n; ++k) {                                                 \
        const V b[2] = {ZU_V_LOAD(x + k * m + j), ZU_V_LOAD(x + k * m + j + (L))};          \
        const V f[kRows] = {ZU_V_SET1(ar[0][k]), ZU_V_SET1(ar[1][k]), ZU_V_SET1(ar[2][k]),  \
                            ZU_V_SET1(ar[3][k])};                                           \
        ZU_TERM(0, f[0], b[0])                                                              \
        ZU_TERM(1, f[0], b[1])                                                              \
        ZU_TERM(2, f[1], b[0])                                                              \
        ZU_TERM(3, f[1], b[1])                                                              \
        ZU_TERM(4, f[2], b[0])                                                              \
        ZU_TERM(5, f[2], b[1])                                                              \
        ZU_TERM(6, f[3], b[0])                                                              \
        ZU_TERM(7, f[3], b[1])                                                              \
      }                                                                                     \
      for (std::size_t t = 0; t < 2 * rows; ++t) {                                          \
        const V v = ZU_V_ADD(s[t], c[t]);                                                   \
        ZU_V_STORE(job.r + (i + t / 2) * m + j + (t % 2) * (L), v);                         \
        mx = ZU_V_MAX(ZU_V_ANDNOT(sign, v), mx);                                            \
      }                                                                                     \
    }                                                                                       \
  }                                                                                         \
  double out[L];                                                                            \
  ZU_V_STORE(out, mx);                                                                      \
  double top = 0;                                                                           \
  for (double v : out) top = std::fmax(top, v);                                             \
  return top;

// The rough residual's tiles, shaped as the compensated one's.
#define ZU_ROUGH_TERM(T, F, B)                      \
  {                                                 \
    s[T] = ZU_V_FNMADD(F, B, s[T]);                 \
    e[T] = ZU_V_ADD(e[T], ZU_V_ANDNOT(sign, s[T])); \
  }
#define ZU_ROUGH_TILES(V, L)                                                                \
  constexpr std::size_t kWidth = std::size_t{2} * (L), kRows = 4;                           \
  if (job.m < kWidth) return rough_rows<rough_fma>(job, sums, i0, i1);                      \
  const std::size_t n = job.n, m = job.m;                                                   \
  const double* const x = job.x;                                                            \
  const V sign = ZU_V_SET1(-0.0);                                                           \
  for (std::size_t jj = 0; jj < m; jj += kWidth) {                                          \
    const std::size_t j = jj + kWidth <= m ? jj : m - kWidth;                               \
    for (std::size_t i = i0; i < i1; i += kRows) {                                          \
      const std::size_t rows = std::min(kRows, i1 - i);                                     \
      const double* ar[kRows];                                                              \
      for (std::size_t t = 0; t < kRows; ++t) ar[t] = job.a + (i + (t < rows ? t : 0)) * n; \
      double init[kRows][kWidth];                                                           \
      for (std::size_t t = 0; t < kRows; ++t)                                               \
        for (std::size_t q = 0; q < kWidth; ++q)                                            \
          init[t][q] = t < rows ? start_s(job, i + t, j + q) : 0.0;                         \
      V s[2 * kRows], e[2 * kRows];                                                         \
      for (std::size_t t = 0; t < 2 * kRows; ++t) {                                         \
        s[t] = ZU_V_LOAD(init[t / 2] + (t % 2) * (L));                                      \
        e[t] = ZU_V_SET1(0.0);                                                              \
      }                                                                                     \
      for (std::size_t k = 0; k < n; ++k) {                                                 \
        const V b[2] = {ZU_V_LOAD(x + k * m + j), ZU_V_LOAD(x + k * m + j + (L))};          \
        const V f[kRows] = {ZU_V_SET1(ar[0][k]), ZU_V_SET1(ar[1][k]), ZU_V_SET1(ar[2][k]),  \
                            ZU_V_SET1(ar[3][k])};                                           \
        ZU_ROUGH_TERM(0, f[0], b[0])                                                        \
        ZU_ROUGH_TERM(1, f[0], b[1])                                                        \
        ZU_ROUGH_TERM(2, f[1], b[0])                                                        \
        ZU_ROUGH_TERM(3, f[1], b[1])                                                        \
        ZU_ROUGH_TERM(4, f[2], b[0])                                                        \
        ZU_ROUGH_TERM(5, f[2], b[1])                                                        \
        ZU_ROUGH_TERM(6, f[3], b[0])                                                        \
        ZU_ROUGH_TERM(7, f[3], b[1])                                                        \
      }                                                                                     \
      for (std::size_t t = 0; t < 2 * rows; ++t) {                                          \
        const std::size_t at = (i + t / 2) * m + j + (t % 2) * (L);                         \
        ZU_V_STORE(job.r + at, s[t]);                                                       \
        ZU_V_STORE(sums + at, e[t]);                                                        \
      }                                                                                     \
    }                                                                                       \
  }

#define ZU_V_LOAD _mm256_loadu_pd
#define ZU_V_STORE _mm256_storeu_pd
#define ZU_V_SET1 _mm256_set1_pd
#define ZU_V_MUL _mm256_mul_pd
#define ZU_V_ADD _mm256_add_pd
#define ZU_V_SUB _mm256_sub_pd
#define ZU_V_FMSUB _mm256_fmsub_pd
#define ZU_V_FMADD _mm256_fmadd_pd
#define ZU_V_FNMADD _mm256_fnmadd_pd
#define ZU_V_MAX _mm256_max_pd
#define ZU_V_ANDNOT _mm256_andnot_pd
__attribute__((target("avx2,fma"))) double rows_avx2(const residual_job& job, std::size_t i0,
                                                     std::size_t i1) {
  ZU_RESIDUAL_TILES(__m256d, 4)
}

__attribute__((target("avx2,fma"))) void rough_avx2(const residual_job& job, double* sums,
                                                    std::size_t i0, std::size_t i1) {
  ZU_ROUGH_TILES(__m256d, 4)
}
#undef ZU_V_LOAD
#undef ZU_V_STORE
#undef ZU_V_SET1
#undef ZU_V_MUL
#undef ZU_V_ADD
#undef ZU_V_SUB
#undef ZU_V_FMSUB
#undef ZU_V_FMADD
#undef ZU_V_FNMADD
#undef ZU_V_MAX
#undef ZU_V_ANDNOT

#define ZU_V_LOAD _mm512_loadu_pd
#define ZU_V_STORE _mm512_storeu_pd
#define ZU_V_SET1 _mm512_set1_pd
#define ZU_V_MUL _mm512_mul_pd
#define ZU_V_ADD _mm512_add_pd
#define ZU_V_SUB _mm512_sub_pd
#define ZU_V_FMSUB _mm512_fmsub_pd
#define ZU_V_FMADD _mm512_fmadd_pd
#define ZU_V_FNMADD _mm512_fnmadd_pd
#define ZU_V_MAX _mm512_max_pd
#define ZU_V_ANDNOT _mm512_andnot_pd
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx2,fma"))) double rows_avx512(
    const residual_job& job, std::size_t i0, std::size_t i1) {
  ZU_RESIDUAL_TILES(__m512d, 8)
}

__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx2,fma"))) void rough_avx512(
    const residual_job& job, double* sums, std::size_t i0, std::size_t i1) {
  ZU_ROUGH_TILES(__m512d, 8)
}
#undef ZU_V_LOAD
#undef ZU_V_STORE
#undef ZU_V_SET1
#undef ZU_V_MUL
#undef ZU_V_ADD
#undef ZU_V_SUB
#undef ZU_V_FMSUB
#undef ZU_V_FMADD
#undef ZU_V_FNMADD
#undef ZU_V_MAX
#undef ZU_V_ANDNOT
#undef ZU_RESIDUAL_TILES
#undef ZU_ROUGH_TILES
#undef ZU_ROUGH_TERM
#undef ZU_TERM
#undef ZU_FADD
#undef ZU_FSUB

const residual_fn kResidual[kIsaCount] = {rows_plain, rows_avx2, rows_avx512};
const rough_fn kRough[kIsaCount] = {rough_plain_rows, rough_avx2, rough_avx512};
#else
const residual_fn kResidual[kIsaCount] = {rows_plain, rows_plain, rows_plain};
const rough_fn kRough[kIsaCount] = {rough_plain_rows, rough_plain_rows, rough_plain_rows};
#endif

}  // namespace

residual_fn residual_kernel(isa i) { return kResidual[static_cast<int>(i)]; }
rough_fn rough_kernel(isa i) { return kRough[static_cast<int>(i)]; }

// With ZUMATRIX_THREADS, bands of rows on threads of their own, at least
// kBand rows each; every element's sum is the same on any of them.
constexpr std::size_t kBand = 32;

double residual(const residual_job& job) {
  static const residual_fn k = pick(kResidual);
  const std::size_t n = job.n;
  const std::size_t parts = std::min<std::size_t>(thread_count(), n / kBand);
  if (parts <= 1) return k(job, 0, n);
  auto band = [&](unsigned i) { k(job, n * i / parts, n * (i + 1) / parts); };
  on_threads(static_cast<unsigned>(parts), band);
  double mx = 0;
  for (std::size_t e = 0; e < n * job.m; ++e) mx = std::fmax(mx, std::fabs(job.r[e]));
  return mx;
}

void rough_residual(const residual_job& job, double* sums) {
  static const rough_fn k = pick(kRough);
  const std::size_t n = job.n;
  const std::size_t parts = std::min<std::size_t>(thread_count(), n / kBand);
  if (parts <= 1) return k(job, sums, 0, n);
  auto band = [&](unsigned i) { k(job, sums, n * i / parts, n * (i + 1) / parts); };
  on_threads(static_cast<unsigned>(parts), band);
}

}  // namespace zu::detail
