// The peak of heap bytes in use during inv() and det() of float and double
// matrices, above what the matrix itself holds: malloc and its kin are
// interposed (glibc), so that every block counts, the library's and the
// standard library's alike. With --trace, each block of 1 MiB or more is
// listed as it is taken, with the bytes in use before it.
//
// Usage: lu_memory [--trace] [N...]   (default N: 1000 3000)

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "zumatrix.h"

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void*);

namespace {

std::size_t in_use = 0, peak = 0;
bool trace = false;

void* noted(void* p, std::size_t asked) {
  if (p == nullptr) return p;
  const std::size_t size = malloc_usable_size(p);
  if (trace && asked >= (1u << 20))
    std::fprintf(stderr, "  block %zu bytes, %zu in use before\n", asked, in_use);
  in_use += size;
  if (in_use > peak) peak = in_use;
  return p;
}

void forget(void* p) {
  if (p != nullptr) in_use -= malloc_usable_size(p);
}

}  // namespace

extern "C" {
void* malloc(std::size_t n) { return noted(__libc_malloc(n), n); }
void* calloc(std::size_t n, std::size_t m) { return noted(__libc_calloc(n, m), n * m); }
void* realloc(void* p, std::size_t n) {
  forget(p);
  return noted(__libc_realloc(p, n), n);
}
void free(void* p) {
  forget(p);
  __libc_free(p);
}
void* memalign(std::size_t a, std::size_t n) { return noted(__libc_memalign(a, n), n); }
void* aligned_alloc(std::size_t a, std::size_t n) { return noted(__libc_memalign(a, n), n); }
int posix_memalign(void** out, std::size_t a, std::size_t n) {
  *out = noted(__libc_memalign(a, n), n);
  return *out == nullptr ? 12 : 0;
}
}

namespace {

template <class E>
zu::Matrix<E> input(int n) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> dist(-1, 1);
  zu::Matrix<E> m(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m(i, j) = static_cast<E>(dist(gen));
  return m;
}

template <class E, class F>
void measure(const char* what, int n, F f) {
  const zu::Matrix<E> a = input<E>(n);
  const std::size_t base = in_use;
  peak = in_use;
  if (trace) std::fprintf(stderr, "%s %d:\n", what, n);
  f(a);
  const double matrix = static_cast<double>(sizeof(E)) * n * n;
  std::printf("%-12s N = %4d  peak %8.1f MiB above A  (%.2f times A's %.1f MiB)\n", what, n,
              static_cast<double>(peak - base) / (1 << 20),
              static_cast<double>(peak - base) / matrix, matrix / (1 << 20));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--trace") == 0)
      trace = true;
    else
      sizes.push_back(std::atoi(argv[i]));
  }
  if (sizes.empty()) sizes = {1000, 3000};
  for (int n : sizes) {
    measure<float>("float det", n, [](const zu::Matrix<float>& a) { (void)a.det(); });
    measure<double>("double det", n, [](const zu::Matrix<double>& a) { (void)a.det(); });
    measure<float>("float inv", n, [](const zu::Matrix<float>& a) { (void)a.inv(); });
    measure<double>("double inv", n, [](const zu::Matrix<double>& a) { (void)a.inv(); });
    measure<float>("float rank", n, [](const zu::Matrix<float>& a) { (void)a.rank(); });
    measure<double>("double rank", n, [](const zu::Matrix<double>& a) { (void)a.rank(); });
  }
}
