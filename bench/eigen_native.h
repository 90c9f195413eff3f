// Eigen built as a user who cares about speed builds it (-O3
// -march=native), in a shared library of its own: its instantiations of
// Eigen's templates must not mix with those of the benchmark program,
// which is built with the library's flags.

#ifndef ZUMATRIX_BENCH_EIGEN_NATIVE_H
#define ZUMATRIX_BENCH_EIGEN_NATIVE_H

#define ZU_NATIVE_API __attribute__((visibility("default")))

namespace bench::native {

// c = a b for n x n column-major blocks.
ZU_NATIVE_API void product(int n, const float* a, const float* b, float* c);
ZU_NATIVE_API void product(int n, const double* a, const double* b, double* c);
// r = a^-1 through PartialPivLU for n x n column-major blocks.
ZU_NATIVE_API void inverse(int n, const float* a, float* r);
ZU_NATIVE_API void inverse(int n, const double* a, double* r);

}  // namespace bench::native

#endif  // ZUMATRIX_BENCH_EIGEN_NATIVE_H
