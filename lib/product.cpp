#include "product.h"

#include <algorithm>

#include "blocked.h"
#include "detail.h"
#include "fma.h"

namespace zu::detail {

namespace {

// One term of the product: the exact product plus the running element,
// rounded once to the element type; less() subtracts it.
inline float fused(float a, float b, float c) { return fma(a, b, c); }
inline double fused(double a, double b, double c) { return fma(a, b, c); }
inline int fused(int a, int b, int c) { return add(mul(a, b), c); }
inline float less(float a, float b, float c) { return fma(-a, b, c); }
inline double less(double a, double b, double c) { return fma(-a, b, c); }
inline int less(int a, int b, int c) { return sub(c, mul(a, b)); }

}  // namespace

// Running k outside j walks both operands along their rows; each element
// still takes its terms in increasing k. One thread whatever is asked: this
// kernel is the reference and the fallback, not the fast path.
template <class E>
void product_portable(const product_job<E>& job, unsigned /*threads*/) {
  for (std::size_t i = 0; i < job.n; ++i) {
    E* ci = job.c + i * job.ldc;
    const E* ai = job.a + i * job.lda;
    if (!job.sub) std::fill(ci, ci + job.m, E(0));
    for (std::size_t k = 0; k < job.p; ++k) {
      const E aik = ai[k];
      const E* bk = job.b + k * job.ldb;
      if (job.sub)
        for (std::size_t j = 0; j < job.m; ++j) ci[j] = less(aik, bk[j], ci[j]);
      else
        for (std::size_t j = 0; j < job.m; ++j) ci[j] = fused(aik, bk[j], ci[j]);
    }
    if (job.p > 0)
      for (std::size_t j = 0; j < job.m; ++j) ci[j] = clean(ci[j]);
  }
}

split split_for(std::size_t n, std::size_t p, std::size_t m, std::size_t mr, std::size_t nr,
                unsigned threads) {
  constexpr std::size_t kLeast = std::size_t{1} << 21;
  const std::size_t down = (n + mr - 1) / mr, across = (m + nr - 1) / nr;
  const double terms = static_cast<double>(n) * static_cast<double>(p) * static_cast<double>(m);
  const double parts = std::min<double>(threads, terms / static_cast<double>(kLeast));
  const std::size_t most = parts < 1 ? 1 : static_cast<std::size_t>(parts);
  split best{1, 1};
  double least = 0;
  for (std::size_t r = 1; r <= most && r <= down; ++r) {
    const std::size_t q = std::min(most / r, across);
    const double rows = static_cast<double>((down + r - 1) / r * mr);
    const double cols = static_cast<double>((across + q - 1) / q * nr);
    // The part's terms per k, and the rows of A and columns of B it packs,
    // each packed element costing about as much as a few terms.
    const double cost = rows * cols + 4 * (rows + cols);
    if (r == 1 || cost < least) best = {r, q}, least = cost;
  }
  return best;
}

namespace {

#ifdef ZU_X86_KERNELS
template <class E>
const product_fn<E> kProducts[kIsaCount] = {product_portable<E>, product_avx2<E>,
                                            product_avx512<E>};
#else
template <class E>
const product_fn<E> kProducts[kIsaCount] = {product_portable<E>, product_portable<E>,
                                            product_portable<E>};
#endif

template <class E>
product_fn<E> chosen() {
  static const product_fn<E> kernel = pick(kProducts<E>);
  return kernel;
}

}  // namespace

template <class E>
product_fn<E> product_kernel(isa i) {
  return kProducts<E>[static_cast<int>(i)];
}

template <class E>
blocking product_blocking(isa i) {
#ifdef ZU_X86_KERNELS
  if (i == isa::avx2) return blocking_avx2<E>();
  if (i == isa::avx512) return blocking_avx512<E>();
#endif
  (void)i;
  return {1, 1, 1, 1, 1};
}

template <class E>
void product(const E* a, const E* b, E* c, std::size_t n, std::size_t p, std::size_t m) {
  chosen<E>()({a, p, b, m, c, m, n, p, m, false}, thread_count());
}

template <class E>
void product_sub(const E* a, std::size_t lda, const E* b, std::size_t ldb, E* c, std::size_t ldc,
                 std::size_t n, std::size_t p, std::size_t m) {
  chosen<E>()({a, lda, b, ldb, c, ldc, n, p, m, true}, thread_count());
}

// Explicit instantiations for every element type.
// E is a type, which cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZU_INSTANTIATE(E)                                                                     \
  template void product<E>(const E*, const E*, E*, std::size_t, std::size_t, std::size_t);    \
  template void product_sub<E>(const E*, std::size_t, const E*, std::size_t, E*, std::size_t, \
                               std::size_t, std::size_t, std::size_t);                        \
  template void product_portable<E>(const product_job<E>&, unsigned);                         \
  template product_fn<E> product_kernel<E>(isa);                                              \
  template blocking product_blocking<E>(isa);
ZU_FOR_EACH_ELEMENT(ZU_INSTANTIATE)
#undef ZU_INSTANTIATE
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace zu::detail
