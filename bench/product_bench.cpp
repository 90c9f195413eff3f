#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstdint>
#include <thread>
#include <type_traits>
#include <vector>

#include "eigen_native.h"
#include "inputs.h"
#include "product.h"

#ifdef ZUMATRIX_BENCH_OPENBLAS
#include <cblas.h>
#endif

namespace {

template <class E>
zu::Matrix<E> operand(int n, std::uint32_t seed) {
  if constexpr (std::is_same_v<E, int>)
    return bench::random_int_matrix(n, seed, -1000, 1000);
  else
    return bench::random_matrix<E>(n, seed);
}

template <class E>
void zu_product(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const zu::Matrix<E> a = operand<E>(n, 1);
  const zu::Matrix<E> b = operand<E>(n, 2);
  for (auto _ : state) {
    zu::Matrix<E> c = a * b;
    benchmark::DoNotOptimize(c(1, 1));
  }
}

// One kernel of the library on a given number of threads, the result
// allocated in the loop as the operator's is: the AVX2 kernel on one, as
// the library chose it before it had AVX-512 ones, or the chosen kernel on
// several, beside OpenBLAS on as many.
template <class E>
void zu_kernel(benchmark::State& state, zu::detail::isa i, unsigned threads) {
  if (threads > 1) i = zu::detail::active_isa();
  if (!zu::detail::isa_supported(i)) {
    state.SkipWithError("the processor lacks the kernel's instruction set");
    return;
  }
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<E> a = bench::to_rows(operand<E>(static_cast<int>(n), 1));
  const std::vector<E> b = bench::to_rows(operand<E>(static_cast<int>(n), 2));
  const auto kernel = zu::detail::product_kernel<E>(i);
  for (auto _ : state) {
    std::vector<E> c(a.size());
    kernel({a.data(), n, b.data(), n, c.data(), n, n, n, n, false}, threads);
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
}

template <class E>
void eigen_product(benchmark::State& state) {
  using M = Eigen::Matrix<E, Eigen::Dynamic, Eigen::Dynamic>;
  const int n = static_cast<int>(state.range(0));
  const M a = bench::to_eigen(operand<E>(n, 1));
  const M b = bench::to_eigen(operand<E>(n, 2));
  for (auto _ : state) {
    M c = a * b;
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
}

template <class E>
void eigen_native_product(benchmark::State& state) {
  using M = Eigen::Matrix<E, Eigen::Dynamic, Eigen::Dynamic>;
  const int n = static_cast<int>(state.range(0));
  const M a = bench::to_eigen(operand<E>(n, 1));
  const M b = bench::to_eigen(operand<E>(n, 2));
  for (auto _ : state) {
    std::vector<E> c(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    bench::native::product(n, a.data(), b.data(), c.data());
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
void openblas_product(benchmark::State& state, int threads) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<E> a = bench::to_rows(bench::random_matrix<E>(n, 1));
  const std::vector<E> b = bench::to_rows(bench::random_matrix<E>(n, 2));
  openblas_set_num_threads(threads);
  for (auto _ : state) {
    std::vector<E> c(a.size());
    gemm(n, a.data(), b.data(), c.data());
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  openblas_set_num_threads(1);
}
#endif

// The core's peak: twelve independent chains of fused multiply-adds of the
// widest registers the processor has, enough to cover the latency of both
// FMA pipes of the cores of interest, with nothing else in the loop. The
// figure is in the "flop" counter. The chains start apart (or the compiler
// merges them) and converge to y / (1 - x), far from the subnormal range.
constexpr int kPeakRounds = 1 << 16;

// The lanes of float and double in ymm and zmm registers, with the three
// operations the chains use, each compiled for its instruction set.
#define ZU_YMM __attribute__((target("avx2,fma"), always_inline)) inline
#define ZU_ZMM __attribute__((target("avx512f,fma"), always_inline)) inline
struct ymm {};
struct zmm {};
ZU_YMM __m256 splat(ymm, float x) { return _mm256_set1_ps(x); }
ZU_YMM __m256d splat(ymm, double x) { return _mm256_set1_pd(x); }
ZU_YMM __m256 fmadd(__m256 a, __m256 m, __m256 s) { return _mm256_fmadd_ps(a, m, s); }
ZU_YMM __m256d fmadd(__m256d a, __m256d m, __m256d s) { return _mm256_fmadd_pd(a, m, s); }
ZU_YMM __m256 add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
ZU_YMM __m256d add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
ZU_YMM float first(__m256 a) { return _mm256_cvtss_f32(a); }
ZU_YMM double first(__m256d a) { return _mm256_cvtsd_f64(a); }
ZU_ZMM __m512 splat(zmm, float x) { return _mm512_set1_ps(x); }
ZU_ZMM __m512d splat(zmm, double x) { return _mm512_set1_pd(x); }
ZU_ZMM __m512 fmadd(__m512 a, __m512 m, __m512 s) { return _mm512_fmadd_ps(a, m, s); }
ZU_ZMM __m512d fmadd(__m512d a, __m512d m, __m512d s) { return _mm512_fmadd_pd(a, m, s); }
ZU_ZMM __m512 add(__m512 a, __m512 b) { return _mm512_add_ps(a, b); }
ZU_ZMM __m512d add(__m512d a, __m512d b) { return _mm512_add_pd(a, b); }
ZU_ZMM float first(__m512 a) { return _mm512_cvtss_f32(a); }
ZU_ZMM double first(__m512d a) { return _mm512_cvtsd_f64(a); }

// The chains, written once for both register widths: each function must
// carry its own instruction set for the lane operations to be inlined, and
// a template cannot choose its target attribute.
#define ZU_FMA_CHAINS(name, R, isa)                                                      \
  template <class E>                                                                     \
  __attribute__((target(isa), noinline)) E name(E x, E y) {                              \
    const auto m = splat(R{}, x), s = splat(R{}, y);                                     \
    auto a0 = s, a1 = splat(R{}, 2 * y), a2 = splat(R{}, 3 * y), a3 = splat(R{}, 4 * y), \
         a4 = splat(R{}, 5 * y), a5 = splat(R{}, 6 * y), a6 = splat(R{}, 7 * y),         \
         a7 = splat(R{}, 8 * y), a8 = splat(R{}, 9 * y), a9 = splat(R{}, 10 * y),        \
         a10 = splat(R{}, 11 * y), a11 = splat(R{}, 12 * y);                             \
    for (int k = 0; k < kPeakRounds; ++k) {                                              \
      a0 = fmadd(a0, m, s), a1 = fmadd(a1, m, s), a2 = fmadd(a2, m, s);                  \
      a3 = fmadd(a3, m, s), a4 = fmadd(a4, m, s), a5 = fmadd(a5, m, s);                  \
      a6 = fmadd(a6, m, s), a7 = fmadd(a7, m, s), a8 = fmadd(a8, m, s);                  \
      a9 = fmadd(a9, m, s), a10 = fmadd(a10, m, s), a11 = fmadd(a11, m, s);              \
    }                                                                                    \
    return first(add(add(add(add(a0, a1), add(a2, a3)), add(add(a4, a5), add(a6, a7))),  \
                     add(add(a8, a9), add(a10, a11))));                                  \
  }
ZU_FMA_CHAINS(ymm_chains, ymm, "avx2,fma")
ZU_FMA_CHAINS(zmm_chains, zmm, "avx512f,fma")
#undef ZU_FMA_CHAINS

template <class E>
void fma_peak(benchmark::State& state) {
  const bool wide = __builtin_cpu_supports("avx512f");
  if (!wide && (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))) {
    state.SkipWithError("no AVX2 and FMA");
    return;
  }
  // The operands are opaque to the compiler, so that it cannot fold the chains.
  E m = E(0.999999), s = E(1e-7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(wide ? zmm_chains(m, s) : ymm_chains(m, s));
  }
  // 12 chains of 64 or 32 bytes of lanes, two operations per lane.
  const double lanes = static_cast<double>((wide ? 64 : 32) / sizeof(E));
  const double flop = 2.0 * 12 * lanes * kPeakRounds;
  state.counters["flop"] = benchmark::Counter(flop, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(wide ? "zmm" : "ymm");
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {32, 64, 128, 256, 512, 1024, 2048}) b->Arg(n);
}

void large(benchmark::internal::Benchmark* b) {
  for (int n : {2048, 4096}) b->Arg(n)->UseRealTime();
}

// The machine's cores, as ZUMATRIX_THREADS would be set for all of them.
unsigned cores() { return std::thread::hardware_concurrency(); }

void int_avx2(benchmark::State& state) { zu_kernel<int>(state, zu::detail::isa::avx2, 1); }
void float_cores(benchmark::State& state) {
  zu_kernel<float>(state, zu::detail::isa::portable, cores());
}
#ifdef ZUMATRIX_BENCH_OPENBLAS
void sgemm(benchmark::State& state) { openblas_product<float>(state, 1); }
void dgemm(benchmark::State& state) { openblas_product<double>(state, 1); }
void sgemm_cores(benchmark::State& state) {
  openblas_product<float>(state, static_cast<int>(cores()));
}
#endif

}  // namespace

BENCHMARK(fma_peak<float>)->Name("peak/float")->Arg(1);
BENCHMARK(fma_peak<double>)->Name("peak/double")->Arg(1);
BENCHMARK(zu_product<float>)->Name("product/zu")->Apply(sizes);
BENCHMARK(eigen_product<float>)->Name("product/eigen")->Apply(sizes);
BENCHMARK(eigen_native_product<float>)->Name("product/eigen_native")->Apply(sizes);
BENCHMARK(zu_product<double>)->Name("product_double/zu")->Apply(sizes);
BENCHMARK(eigen_product<double>)->Name("product_double/eigen")->Apply(sizes);
BENCHMARK(eigen_native_product<double>)->Name("product_double/eigen_native")->Apply(sizes);
BENCHMARK(zu_product<int>)->Name("product_int/zu")->Apply(sizes);
BENCHMARK(int_avx2)->Name("product_int/zu_avx2")->Apply(sizes);
BENCHMARK(float_cores)->Name("product_cores/zu")->Apply(large);
#ifdef ZUMATRIX_BENCH_OPENBLAS
BENCHMARK(sgemm)->Name("product/openblas")->Apply(sizes);
BENCHMARK(dgemm)->Name("product_double/openblas")->Apply(sizes);
BENCHMARK(sgemm_cores)->Name("product_cores/openblas")->Apply(large);
#endif
