// int rank() beside FLINT's exact fmpz_mat_rank, int step(), whose
// target is absolute, and int det() at the sizes of its elimination loops.

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "inputs.h"

#ifdef ZUMATRIX_BENCH_FLINT
#include <flint/fmpz_mat.h>
#endif

namespace {

// The inputs of a case: entries 1 to 9, rank N / 2, or the full range of int.
enum input { digits, half, full };

zu::Matrix<int> make(input kind, int n) {
  switch (kind) {
    case digits:
      return bench::random_int_matrix(n, 8, 1, 9);
    case half:
      // For n = 20, rows 1 to 10 are random and rows 11 to 20 are sums of two of them, with
      // entries from 2 to 18.
      return bench::half_rank_matrix(n, 8);
    case full:
      break;
  }
  // full arrives here through its break, so the function ends in a return whatever the value of
  // kind.
  return bench::random_int_matrix(n, 8, INT_MIN, INT_MAX);
}

template <input kind>
void zu_rank(benchmark::State& state) {
  const zu::Matrix<int> a = make(kind, static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(a.rank());
}

#ifdef ZUMATRIX_BENCH_FLINT
template <input kind>
void flint_rank(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // FLINT gets the same matrix as zu_rank, since make() fixes the seed. Its conversion to fmpz
  // entries stays outside the timed loop.
  const std::vector<int> a = bench::to_rows(make(kind, n));
  fmpz_mat_t m;
  fmpz_mat_init(m, n, n);
  // The rows lie one after another: with n = 20, entry (2, 3) is a[43].
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      fmpz_set_si(fmpz_mat_entry(m, i, j), a[static_cast<std::size_t>(i * n + j)]);
  // fmpz_mat_rank leaves m unchanged, so one matrix serves every iteration.
  for (auto _ : state) benchmark::DoNotOptimize(fmpz_mat_rank(m));
  // FLINT's matrices have no destructor, so m must be released by hand.
  fmpz_mat_clear(m);
}
#endif

void zu_step(benchmark::State& state) {
  const zu::Matrix<int> a = make(digits, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    zu::Matrix<int> r = a.step();
    // Reading an element of the result keeps the compiler from dropping the call.
    benchmark::DoNotOptimize(r(1, 1));
  }
}

void zu_det_int(benchmark::State& state) {
  // Entries come from the default range, -9 to 9, not from one of the input kinds above.
  const zu::Matrix<int> a = bench::random_int_matrix(static_cast<int>(state.range(0)), 4);
  for (auto _ : state) benchmark::DoNotOptimize(a.det());
}

void digit_sizes(benchmark::internal::Benchmark* b) {
  for (int n : {20, 50, 100, 200, 400}) b->Arg(n);
}
void half_sizes(benchmark::internal::Benchmark* b) {
  // These sizes stop at 200, where digit_sizes goes on to 400; the zu and FLINT cases of a kind
  // share one list, so their rows pair up.
  for (int n : {20, 50, 100, 200}) b->Arg(n);
}
void full_sizes(benchmark::internal::Benchmark* b) {
  for (int n : {20, 50, 100, 200}) b->Arg(n);
}

}  // namespace

BENCHMARK(zu_rank<digits>)->Name("rank_int/zu")->Apply(digit_sizes);
BENCHMARK(zu_rank<half>)->Name("rank_int_half/zu")->Apply(half_sizes);
BENCHMARK(zu_rank<full>)->Name("rank_int_full/zu")->Apply(full_sizes);
#ifdef ZUMATRIX_BENCH_FLINT
BENCHMARK(flint_rank<digits>)->Name("rank_int/flint")->Apply(digit_sizes);
BENCHMARK(flint_rank<half>)->Name("rank_int_half/flint")->Apply(half_sizes);
BENCHMARK(flint_rank<full>)->Name("rank_int_full/flint")->Apply(full_sizes);
#endif
BENCHMARK(zu_step)->Name("step_int/zu")->Arg(50)->Arg(100)->Arg(200)->Arg(400);
BENCHMARK(zu_det_int)->Name("det_int_elim/zu")->Arg(12)->Arg(50)->Arg(200);
