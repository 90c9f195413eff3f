// The inverse and the solution of linear systems beside OpenBLAS's LAPACK
// (getrf with getri or getrs, through LAPACKE) and Eigen's PartialPivLU
// built for the machine; on one core, and on several in the *_cores cases,
// which bench/inverse_threads.sh runs with both libraries' threads set. The
// LAPACK cases are built only where LAPACKE and OpenBLAS are found.
//
// LAPACK works on column-major arrays; zumatrix's rows read column by
// column are A^T, and getri of A^T gives (A^-1)^T, whose columns are the
// rows of A^-1, so the inverse needs no transposition on either side; the
// systems A x = b are solved as (A^T)^T x = b (getrs with 'T') for the same
// reason. Each side copies A in the loop, as inv() and solve() do, and
// allocates its result there.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "eigen_native.h"
#include "inputs.h"

#ifdef ZUMATRIX_BENCH_LAPACKE
#include <cblas.h>
#include <lapacke.h>
#endif

namespace {

constexpr int kRightSides = 8;

#ifdef ZUMATRIX_BENCH_LAPACKE
lapack_int getrf(int n, float* a, lapack_int* piv) {
  return LAPACKE_sgetrf(LAPACK_COL_MAJOR, n, n, a, n, piv);
}
lapack_int getrf(int n, double* a, lapack_int* piv) {
  return LAPACKE_dgetrf(LAPACK_COL_MAJOR, n, n, a, n, piv);
}
lapack_int getri(int n, float* a, const lapack_int* piv) {
  return LAPACKE_sgetri(LAPACK_COL_MAJOR, n, a, n, piv);
}
lapack_int getri(int n, double* a, const lapack_int* piv) {
  return LAPACKE_dgetri(LAPACK_COL_MAJOR, n, a, n, piv);
}
lapack_int getrs(int n, int k, const float* lu, const lapack_int* piv, float* b) {
  return LAPACKE_sgetrs(LAPACK_COL_MAJOR, 'T', n, k, lu, n, piv, b, n);
}
lapack_int getrs(int n, int k, const double* lu, const lapack_int* piv, double* b) {
  return LAPACKE_dgetrs(LAPACK_COL_MAJOR, 'T', n, k, lu, n, piv, b, n);
}

#endif

// ZUMATRIX_THREADS as the library reads it on its first call, 0 when unset:
// the library cannot be given a thread count any other way, so the
// several-core cases run only where the environment asks for one.
int env_threads() {
  const char* t = std::getenv("ZUMATRIX_THREADS");
  return t == nullptr ? 0 : std::atoi(t);
}

#ifdef ZUMATRIX_BENCH_LAPACKE
// OpenBLAS on the given threads for one case, then back to the count before.
class BlasThreads {
 public:
  explicit BlasThreads(int n) : before_(openblas_get_num_threads()) { openblas_set_num_threads(n); }
  ~BlasThreads() { openblas_set_num_threads(before_); }
  BlasThreads(const BlasThreads&) = delete;
  BlasThreads& operator=(const BlasThreads&) = delete;

 private:
  int before_;
};

#endif

template <class E>
void zu_inv(benchmark::State& state) {
  const zu::Matrix<E> a = bench::random_matrix<E>(static_cast<int>(state.range(0)), 5);
  for (auto _ : state) {
    zu::Matrix<E> r = a.inv();
    benchmark::DoNotOptimize(r(1, 1));
  }
}

#ifdef ZUMATRIX_BENCH_LAPACKE
template <class E>
void lapack_inv(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<E> a = bench::to_rows(bench::random_matrix<E>(n, 5));
  std::vector<lapack_int> piv(static_cast<std::size_t>(n));
  for (auto _ : state) {
    std::vector<E> r(a);
    if (getrf(n, r.data(), piv.data()) != 0 || getri(n, r.data(), piv.data()) != 0) {
      state.SkipWithError("getrf or getri failed");
      break;
    }
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
}
#endif

template <class E>
void native_inv(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<E> a = bench::to_rows(bench::random_matrix<E>(n, 5));
  for (auto _ : state) {
    std::vector<E> r(a.size());
    bench::native::inverse(n, a.data(), r.data());
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
}

// The right sides: k columns of uniform values in [-1, 1].
template <class E>
zu::Matrix<E> right_sides(int n, int k) {
  const zu::Matrix<E> square = bench::random_matrix<E>(n, 7);
  zu::Matrix<E> b(n, k);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= k; ++j) b(i, j) = square(i, j);
  return b;
}

template <class E>
void zu_solve(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const zu::Matrix<E> a = bench::random_matrix<E>(n, 5);
  const zu::Vector<E> b = right_sides<E>(n, 1).col(1);
  for (auto _ : state) {
    zu::Vector<E> x = a.solve(b);
    benchmark::DoNotOptimize(x(1));
  }
}

template <class E>
void zu_solve_sides(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const zu::Matrix<E> a = bench::random_matrix<E>(n, 5);
  const zu::Matrix<E> b = right_sides<E>(n, kRightSides);
  for (auto _ : state) {
    zu::Matrix<E> x = a.solve(b);
    benchmark::DoNotOptimize(x(1, 1));
  }
}

#ifdef ZUMATRIX_BENCH_LAPACKE
// getrf and getrs of k right sides, stored column by column.
template <class E>
void lapack_solve(benchmark::State& state, int k) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<E> a = bench::to_rows(bench::random_matrix<E>(n, 5));
  const std::vector<E> b = bench::to_rows(right_sides<E>(n, k).T());
  std::vector<lapack_int> piv(static_cast<std::size_t>(n));
  for (auto _ : state) {
    std::vector<E> lu(a);
    std::vector<E> x(b);
    if (getrf(n, lu.data(), piv.data()) != 0 || getrs(n, k, lu.data(), piv.data(), x.data()) != 0) {
      state.SkipWithError("getrf or getrs failed");
      break;
    }
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
}

#endif

template <class E>
void zu_inv_cores(benchmark::State& state) {
  if (env_threads() < 2) {
    state.SkipWithError("needs ZUMATRIX_THREADS of 2 or more (bench/inverse_threads.sh)");
    return;
  }
  zu_inv<E>(state);
}

#ifdef ZUMATRIX_BENCH_LAPACKE
template <class E>
void lapack_inv_cores(benchmark::State& state) {
  const int threads = env_threads();
  if (threads < 2) {
    state.SkipWithError("needs ZUMATRIX_THREADS of 2 or more (bench/inverse_threads.sh)");
    return;
  }
  const BlasThreads on(threads);
  lapack_inv<E>(state);
}

#endif

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {10, 30, 90, 200, 500, 1000}) b->Arg(n);
}

void large(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 2000}) b->Arg(n)->UseRealTime();
}

#ifdef ZUMATRIX_BENCH_LAPACKE
void lapack_solve_one(benchmark::State& state) { lapack_solve<float>(state, 1); }
void lapack_solve_sides(benchmark::State& state) { lapack_solve<float>(state, kRightSides); }
void lapack_solve_one_double(benchmark::State& state) { lapack_solve<double>(state, 1); }
void lapack_solve_sides_double(benchmark::State& state) {
  lapack_solve<double>(state, kRightSides);
}
#endif

}  // namespace

BENCHMARK(zu_inv<float>)->Name("inv_float/zu")->Apply(sizes);
BENCHMARK(native_inv<float>)->Name("inv_float/eigen_native")->Apply(sizes);
BENCHMARK(zu_inv<double>)->Name("inv_double/zu")->Apply(sizes);
BENCHMARK(native_inv<double>)->Name("inv_double/eigen_native")->Apply(sizes);
BENCHMARK(zu_solve<float>)->Name("solve_float/zu")->Apply(sizes);
BENCHMARK(zu_solve_sides<float>)->Name("solve8_float/zu")->Apply(sizes);
BENCHMARK(zu_solve<double>)->Name("solve_double/zu")->Apply(sizes);
BENCHMARK(zu_solve_sides<double>)->Name("solve8_double/zu")->Apply(sizes);
BENCHMARK(zu_inv_cores<float>)->Name("inv_cores_float/zu")->Apply(large);
BENCHMARK(zu_inv_cores<double>)->Name("inv_cores_double/zu")->Apply(large);
#ifdef ZUMATRIX_BENCH_LAPACKE
BENCHMARK(lapack_inv<float>)->Name("inv_float/lapack")->Apply(sizes);
BENCHMARK(lapack_inv<double>)->Name("inv_double/lapack")->Apply(sizes);
BENCHMARK(lapack_solve_one)->Name("solve_float/lapack")->Apply(sizes);
BENCHMARK(lapack_solve_sides)->Name("solve8_float/lapack")->Apply(sizes);
BENCHMARK(lapack_solve_one_double)->Name("solve_double/lapack")->Apply(sizes);
BENCHMARK(lapack_solve_sides_double)->Name("solve8_double/lapack")->Apply(sizes);
BENCHMARK(lapack_inv_cores<float>)->Name("inv_cores_float/lapack")->Apply(large);
BENCHMARK(lapack_inv_cores<double>)->Name("inv_cores_double/lapack")->Apply(large);
#endif
