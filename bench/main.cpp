// The benchmark program's entry: Google Benchmark's own, after the peers
// are set up and named in the report's context. With --peers it only names
// them (bench/run.sh prints that before it times anything).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#ifdef ZUMATRIX_BENCH_OPENBLAS
#include <cblas.h>
#endif
#ifdef ZUMATRIX_BENCH_LAPACKE
#include <dlfcn.h>
#endif
#ifdef ZUMATRIX_BENCH_FLINT
#include <flint/flint.h>
#endif

namespace {

#ifdef ZUMATRIX_BENCH_LAPACKE
// The shared library whose dgetrf_ the program calls: LAPACKE's routines
// are OpenBLAS's only if it is OpenBLAS and not a LAPACK found beside it.
std::string lapack_provider() {
  void* f = dlsym(RTLD_DEFAULT, "dgetrf_");
  Dl_info info{};
  if (f == nullptr || dladdr(f, &info) == 0 || info.dli_fname == nullptr) return "?";
  return info.dli_fname;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> peers;
#ifdef ZUMATRIX_BENCH_OPENBLAS
  // One thread, as zumatrix has; the kernel is the one OpenBLAS picked for
  // this processor. The several-core cases set their own count.
  openblas_set_num_threads(1);
  peers.emplace_back("openblas", OPENBLAS_VERSION);
  peers.emplace_back("openblas_core", openblas_get_corename());
  peers.emplace_back("openblas_config", openblas_get_config());
  peers.emplace_back("openblas_threads", std::to_string(openblas_get_num_threads()));
#endif
#ifdef ZUMATRIX_BENCH_LAPACKE
  peers.emplace_back("lapack", lapack_provider());
#endif
#ifdef ZUMATRIX_BENCH_FLINT
  peers.emplace_back("flint", flint_version);
#endif
  const char* threads = std::getenv("ZUMATRIX_THREADS");
  peers.emplace_back("zumatrix_threads", threads != nullptr ? threads : "unset");
  if (argc == 2 && std::strcmp(argv[1], "--peers") == 0) {
    for (const auto& [key, value] : peers) std::printf("%s: %s\n", key.c_str(), value.c_str());
    return 0;
  }
  for (const auto& [key, value] : peers) benchmark::AddCustomContext(key, value);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
