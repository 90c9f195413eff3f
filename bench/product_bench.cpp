#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstdint>
#include <vector>

#include "inputs.h"

#ifdef ZUMATRIX_BENCH_OPENBLAS
#include <cblas.h>
#endif

namespace {

template <class E>
void zu_product(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const zu::Matrix<E> a = bench::random_matrix<E>(n, 1);
  const zu::Matrix<E> b = bench::random_matrix<E>(n, 2);
  for (auto _ : state) {
    zu::Matrix<E> c = a * b;
    benchmark::DoNotOptimize(c(1, 1));
  }
}

template <class E>
void eigen_product(benchmark::State& state) {
  using M = Eigen::Matrix<E, Eigen::Dynamic, Eigen::Dynamic>;
  const int n = static_cast<int>(state.range(0));
  const M a = bench::to_eigen(bench::random_matrix<E>(n, 1));
  const M b = bench::to_eigen(bench::random_matrix<E>(n, 2));
  for (auto _ : state) {
    M c = a * b;
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
}

#ifdef ZUMATRIX_BENCH_OPENBLAS
void gemm(int n, const float* a, const float* b, float* c) {
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0f, a, n, b, n, 0.0f, c, n);
}
void gemm(int n, const double* a, const double* b, double* c) {
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a, n, b, n, 0.0, c, n);
}

// The result is allocated in the loop, as both other sides allocate theirs.
template <class E>
void openblas_product(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<E> a = bench::to_rows(bench::random_matrix<E>(n, 1));
  const std::vector<E> b = bench::to_rows(bench::random_matrix<E>(n, 2));
  for (auto _ : state) {
    std::vector<E> c(a.size());
    gemm(n, a.data(), b.data(), c.data());
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
}
#endif

// The core's peak: twelve independent chains of AVX2 fused multiply-adds,
// enough to cover the latency of both FMA pipes of the cores of interest,
// with nothing else in the loop. The figure is in the "flop" counter. The
// chains start apart (or the compiler merges them) and converge to
// y / (1 - x), far from the subnormal range.
constexpr int kPeakRounds = 1 << 16;

// The lanes of float and double, with the three operations the chains use.
#define ZU_PEAK __attribute__((target("avx2,fma"), always_inline)) inline
ZU_PEAK __m256 splat(float x) { return _mm256_set1_ps(x); }
ZU_PEAK __m256d splat(double x) { return _mm256_set1_pd(x); }
ZU_PEAK __m256 fmadd(__m256 a, __m256 m, __m256 s) { return _mm256_fmadd_ps(a, m, s); }
ZU_PEAK __m256d fmadd(__m256d a, __m256d m, __m256d s) { return _mm256_fmadd_pd(a, m, s); }
ZU_PEAK __m256 add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
ZU_PEAK __m256d add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
ZU_PEAK float first(__m256 a) { return _mm256_cvtss_f32(a); }
ZU_PEAK double first(__m256d a) { return _mm256_cvtsd_f64(a); }
#undef ZU_PEAK

template <class E>
__attribute__((target("avx2,fma"), noinline)) E fma_chains(E x, E y) {
  const auto m = splat(x), s = splat(y);
  auto a0 = s, a1 = splat(2 * y), a2 = splat(3 * y), a3 = splat(4 * y), a4 = splat(5 * y),
       a5 = splat(6 * y), a6 = splat(7 * y), a7 = splat(8 * y), a8 = splat(9 * y),
       a9 = splat(10 * y), a10 = splat(11 * y), a11 = splat(12 * y);
  for (int k = 0; k < kPeakRounds; ++k) {
    a0 = fmadd(a0, m, s);
    a1 = fmadd(a1, m, s);
    a2 = fmadd(a2, m, s);
    a3 = fmadd(a3, m, s);
    a4 = fmadd(a4, m, s);
    a5 = fmadd(a5, m, s);
    a6 = fmadd(a6, m, s);
    a7 = fmadd(a7, m, s);
    a8 = fmadd(a8, m, s);
    a9 = fmadd(a9, m, s);
    a10 = fmadd(a10, m, s);
    a11 = fmadd(a11, m, s);
  }
  return first(add(add(add(add(a0, a1), add(a2, a3)), add(add(a4, a5), add(a6, a7))),
                   add(add(a8, a9), add(a10, a11))));
}

template <class E>
void fma_peak(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
    state.SkipWithError("no AVX2 and FMA");
    return;
  }
  // The operands are opaque to the compiler, so that it cannot fold the chains.
  E m = E(0.999999), s = E(1e-7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(fma_chains(m, s));
  }
  // 12 chains of 32 bytes of lanes, two operations per lane.
  const double flop = 2.0 * 12 * static_cast<double>(32 / sizeof(E)) * kPeakRounds;
  state.counters["flop"] = benchmark::Counter(flop, benchmark::Counter::kIsIterationInvariantRate);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {32, 64, 128, 256, 512, 1024, 2048}) b->Arg(n);
}

}  // namespace

BENCHMARK(fma_peak<float>)->Name("peak/float")->Arg(1);
BENCHMARK(fma_peak<double>)->Name("peak/double")->Arg(1);
BENCHMARK(zu_product<float>)->Name("product/zu")->Apply(sizes);
BENCHMARK(eigen_product<float>)->Name("product/eigen")->Apply(sizes);
BENCHMARK(zu_product<double>)->Name("product_double/zu")->Apply(sizes);
BENCHMARK(eigen_product<double>)->Name("product_double/eigen")->Apply(sizes);
#ifdef ZUMATRIX_BENCH_OPENBLAS
BENCHMARK(openblas_product<float>)->Name("product/openblas")->Apply(sizes);
BENCHMARK(openblas_product<double>)->Name("product_double/openblas")->Apply(sizes);
#endif
