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

__attribute__((target("avx2,fma"), noinline)) float fma_chains_float(float x, float y) {
  const __m256 m = _mm256_set1_ps(x), s = _mm256_set1_ps(y);
  __m256 a0 = s, a1 = _mm256_set1_ps(2 * y), a2 = _mm256_set1_ps(3 * y), a3 = _mm256_set1_ps(4 * y),
         a4 = _mm256_set1_ps(5 * y), a5 = _mm256_set1_ps(6 * y), a6 = _mm256_set1_ps(7 * y),
         a7 = _mm256_set1_ps(8 * y), a8 = _mm256_set1_ps(9 * y), a9 = _mm256_set1_ps(10 * y),
         a10 = _mm256_set1_ps(11 * y), a11 = _mm256_set1_ps(12 * y);
  for (int k = 0; k < kPeakRounds; ++k) {
    a0 = _mm256_fmadd_ps(a0, m, s);
    a1 = _mm256_fmadd_ps(a1, m, s);
    a2 = _mm256_fmadd_ps(a2, m, s);
    a3 = _mm256_fmadd_ps(a3, m, s);
    a4 = _mm256_fmadd_ps(a4, m, s);
    a5 = _mm256_fmadd_ps(a5, m, s);
    a6 = _mm256_fmadd_ps(a6, m, s);
    a7 = _mm256_fmadd_ps(a7, m, s);
    a8 = _mm256_fmadd_ps(a8, m, s);
    a9 = _mm256_fmadd_ps(a9, m, s);
    a10 = _mm256_fmadd_ps(a10, m, s);
    a11 = _mm256_fmadd_ps(a11, m, s);
  }
  const __m256 t =
      _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)),
                                  _mm256_add_ps(_mm256_add_ps(a4, a5), _mm256_add_ps(a6, a7))),
                    _mm256_add_ps(_mm256_add_ps(a8, a9), _mm256_add_ps(a10, a11)));
  return _mm256_cvtss_f32(t);
}

__attribute__((target("avx2,fma"), noinline)) double fma_chains_double(double x, double y) {
  const __m256d m = _mm256_set1_pd(x), s = _mm256_set1_pd(y);
  __m256d a0 = s, a1 = _mm256_set1_pd(2 * y), a2 = _mm256_set1_pd(3 * y),
          a3 = _mm256_set1_pd(4 * y), a4 = _mm256_set1_pd(5 * y), a5 = _mm256_set1_pd(6 * y),
          a6 = _mm256_set1_pd(7 * y), a7 = _mm256_set1_pd(8 * y), a8 = _mm256_set1_pd(9 * y),
          a9 = _mm256_set1_pd(10 * y), a10 = _mm256_set1_pd(11 * y), a11 = _mm256_set1_pd(12 * y);
  for (int k = 0; k < kPeakRounds; ++k) {
    a0 = _mm256_fmadd_pd(a0, m, s);
    a1 = _mm256_fmadd_pd(a1, m, s);
    a2 = _mm256_fmadd_pd(a2, m, s);
    a3 = _mm256_fmadd_pd(a3, m, s);
    a4 = _mm256_fmadd_pd(a4, m, s);
    a5 = _mm256_fmadd_pd(a5, m, s);
    a6 = _mm256_fmadd_pd(a6, m, s);
    a7 = _mm256_fmadd_pd(a7, m, s);
    a8 = _mm256_fmadd_pd(a8, m, s);
    a9 = _mm256_fmadd_pd(a9, m, s);
    a10 = _mm256_fmadd_pd(a10, m, s);
    a11 = _mm256_fmadd_pd(a11, m, s);
  }
  const __m256d t =
      _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3)),
                                  _mm256_add_pd(_mm256_add_pd(a4, a5), _mm256_add_pd(a6, a7))),
                    _mm256_add_pd(_mm256_add_pd(a8, a9), _mm256_add_pd(a10, a11)));
  return _mm256_cvtsd_f64(t);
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
    if constexpr (sizeof(E) == sizeof(float))
      benchmark::DoNotOptimize(fma_chains_float(m, s));
    else
      benchmark::DoNotOptimize(fma_chains_double(m, s));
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
