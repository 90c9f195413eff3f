// The benchmark program's entry: Google Benchmark's own, after the peers
// are set up and named in the report's context.

#include <benchmark/benchmark.h>

#include <string>

#ifdef ZUMATRIX_BENCH_OPENBLAS
#include <cblas.h>
#endif
#ifdef ZUMATRIX_BENCH_FLINT
#include <flint/flint.h>
#endif

int main(int argc, char** argv) {
#ifdef ZUMATRIX_BENCH_OPENBLAS
  // One thread, as zumatrix has; the kernel is the one OpenBLAS picked for
  // this processor.
  openblas_set_num_threads(1);
  benchmark::AddCustomContext("openblas", OPENBLAS_VERSION);
  benchmark::AddCustomContext("openblas_core", openblas_get_corename());
  benchmark::AddCustomContext("openblas_threads", std::to_string(openblas_get_num_threads()));
#endif
#ifdef ZUMATRIX_BENCH_FLINT
  benchmark::AddCustomContext("flint", flint_version);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
