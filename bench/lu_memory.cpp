// The peak of heap bytes in use during inv(), solve() and det() of float
// and double matrices, above what the operands themselves hold: malloc and
// its kin are interposed (glibc), so that every block counts, the
// library's, the standard library's and Eigen's alike. inv() and solve()
// (one right side, and eight) stand beside Eigen's PartialPivLU inverse and
// solve of the same operands, with the ratio zumatrix / Eigen. With --trace,
// each block of 1 MiB or more is listed as it is taken, with the bytes in
// use before it.
//
// Usage: lu_memory [--trace] [--eigen] [--only REGEX] [N...]   (default N: 1000 3000)
//   --eigen       only inv() and solve() beside Eigen
//   --only REGEX  only the measurements whose label ("double inv", "float
//                 solve8 eigen", ...) REGEX finds

#include <malloc.h>

#include <Eigen/Dense>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <string>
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
std::regex only(".*");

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
zu::Matrix<E> input(int n, std::uint32_t seed = 5) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-1, 1);
  zu::Matrix<E> m(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m(i, j) = static_cast<E>(dist(gen));
  return m;
}

// The peak above the bytes in use before f(x), and the line that reports
// it; -1 for a measurement left out.
template <class X, class F>
double measure(const std::string& what, int n, const X& x, F f) {
  if (!std::regex_search(what, only)) return -1;
  const std::size_t base = in_use;
  peak = in_use;
  if (trace) std::fprintf(stderr, "%s %d:\n", what.c_str(), n);
  f(x);
  const double above = static_cast<double>(peak - base);
  const double matrix = static_cast<double>(sizeof(typename X::Scalar)) * n * n;
  std::printf("%-18s N = %4d  peak %8.1f MiB above A  (%.2f times A's %.1f MiB)\n", what.c_str(), n,
              above / (1 << 20), above / matrix, matrix / (1 << 20));
  return above;
}

template <class E>
struct Zu {
  using Scalar = E;
  zu::Matrix<E> a, b;
  zu::Vector<E> v;
};

template <class E>
struct Peer {
  using Scalar = E;
  using M = Eigen::Matrix<E, Eigen::Dynamic, Eigen::Dynamic>;
  M a, b;
  Eigen::Matrix<E, Eigen::Dynamic, 1> v;
};

// inv(), solve() of a vector and of eight right sides, each beside Eigen's.
template <class E>
void against_eigen(const char* type, int n) {
  constexpr int kSides = 8;
  Zu<E> z{input<E>(n), zu::Matrix<E>(n, kSides), zu::Vector<E>(n, zu::V_VERT)};
  const zu::Matrix<E> square = input<E>(n, 7);
  for (int i = 1; i <= n; ++i) {
    z.v(i) = square(i, 1);
    for (int j = 1; j <= kSides; ++j) z.b(i, j) = square(i, j);
  }
  Peer<E> p{typename Peer<E>::M(n, n), typename Peer<E>::M(n, kSides), {}};
  p.v.resize(n);
  for (int i = 1; i <= n; ++i) {
    p.v(i - 1) = z.v(i);
    for (int j = 1; j <= n; ++j) p.a(i - 1, j - 1) = z.a(i, j);
    for (int j = 1; j <= kSides; ++j) p.b(i - 1, j - 1) = z.b(i, j);
  }
  const std::string t = type;
  const double inv = measure(t + " inv", n, z, [](const Zu<E>& x) { (void)x.a.inv(); });
  const double inv_eigen = measure(t + " inv eigen", n, p, [](const Peer<E>& x) {
    const typename Peer<E>::M r = x.a.partialPivLu().inverse();
    (void)r;
  });
  const double solve = measure(t + " solve", n, z, [](const Zu<E>& x) { (void)x.a.solve(x.v); });
  const double solve_eigen = measure(t + " solve eigen", n, p, [](const Peer<E>& x) {
    const Eigen::Matrix<E, Eigen::Dynamic, 1> r = x.a.partialPivLu().solve(x.v);
    (void)r;
  });
  const double solve8 = measure(t + " solve8", n, z, [](const Zu<E>& x) { (void)x.a.solve(x.b); });
  const double solve8_eigen = measure(t + " solve8 eigen", n, p, [](const Peer<E>& x) {
    const typename Peer<E>::M r = x.a.partialPivLu().solve(x.b);
    (void)r;
  });
  const auto ratio = [](double zu, double eigen) {
    char r[32] = "-";
    if (zu >= 0 && eigen > 0) std::snprintf(r, sizeof r, "%.2f", zu / eigen);
    return std::string(r);
  };
  std::printf("%-18s N = %4d  zumatrix / Eigen: inv %s, solve %s, solve8 %s\n", type, n,
              ratio(inv, inv_eigen).c_str(), ratio(solve, solve_eigen).c_str(),
              ratio(solve8, solve8_eigen).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  bool eigen_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--trace") == 0)
      trace = true;
    else if (std::strcmp(argv[i], "--eigen") == 0)
      eigen_only = true;
    else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
      only = std::regex(argv[++i]);
    else
      sizes.push_back(std::atoi(argv[i]));
  }
  if (sizes.empty()) sizes = {1000, 3000};
  for (int n : sizes) {
    against_eigen<float>("float", n);
    against_eigen<double>("double", n);
    if (eigen_only) continue;
    const Zu<float> f{input<float>(n), {}, zu::Vector<float>(1, zu::V_VERT)};
    const Zu<double> d{input<double>(n), {}, zu::Vector<double>(1, zu::V_VERT)};
    measure("float det", n, f, [](const Zu<float>& x) { (void)x.a.det(); });
    measure("double det", n, d, [](const Zu<double>& x) { (void)x.a.det(); });
    measure("float rank", n, f, [](const Zu<float>& x) { (void)x.a.rank(); });
    measure("double rank", n, d, [](const Zu<double>& x) { (void)x.a.rank(); });
  }
}
