#include "product.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "detail.h"
#include "fma.h"

namespace zu::detail {

namespace {

// One term of the product: the exact product plus the running element,
// rounded once to the element type.
inline float fused(float a, float b, float c) { return fma(a, b, c); }
inline double fused(double a, double b, double c) { return fma(a, b, c); }
inline int fused(int a, int b, int c) { return add(mul(a, b), c); }

}  // namespace

// Running k outside j walks both operands along their rows; each element
// still takes its terms in increasing k.
template <class E>
void product_portable(const E* a, const E* b, E* c, std::size_t n, std::size_t p, std::size_t m) {
  for (std::size_t i = 0; i < n; ++i) {
    E* ci = c + i * m;
    for (std::size_t k = 0; k < p; ++k) {
      const E aik = a[i * p + k];
      const E* bk = b + k * m;
      for (std::size_t j = 0; j < m; ++j) ci[j] = fused(aik, bk[j], ci[j]);
    }
    for (std::size_t j = 0; j < m; ++j) ci[j] = clean(ci[j]);
  }
}

namespace {

template <class E>
void product_plain(const E* a, const E* b, E* c, std::size_t n, std::size_t p, std::size_t m) {
  std::fill(c, c + n * m, E(0));
  product_portable(a, b, c, n, p, m);
}

#ifdef ZU_X86_KERNELS
template <class E>
const product_fn<E> kProducts[kIsaCount] = {product_plain<E>, product_avx2<E>, product_avx2<E>};
#else
template <class E>
const product_fn<E> kProducts[kIsaCount] = {product_plain<E>, product_plain<E>, product_plain<E>};
#endif

}  // namespace

template <class E>
product_fn<E> product_kernel(isa i) {
  return kProducts<E>[static_cast<int>(i)];
}

template <class E>
void product(const E* a, const E* b, E* c, std::size_t n, std::size_t p, std::size_t m) {
  static const product_fn<E> kernel = pick(kProducts<E>);
  kernel(a, b, c, n, p, m);
}

// Explicit instantiations for every element type.
// E is a type, which cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZU_INSTANTIATE(E)                                                                  \
  template void product<E>(const E*, const E*, E*, std::size_t, std::size_t, std::size_t); \
  template void product_portable<E>(const E*, const E*, E*, std::size_t, std::size_t,      \
                                    std::size_t);                                          \
  template product_fn<E> product_kernel<E>(isa);
ZU_FOR_EACH_ELEMENT(ZU_INSTANTIATE)
#undef ZU_INSTANTIATE
// NOLINTEND(bugprone-macro-parentheses)

struct pack_space::block {
  std::size_t size;
};

namespace {

constexpr std::align_val_t kLine{64};
// The block's size, then the space from the next cache line on.
constexpr std::size_t kHead = 64;

void release(pack_space::block* b) {
  if (b != nullptr) ::operator delete(b, kLine);
}

// The block kept between products, released at exit.
struct keeper {
  std::atomic<pack_space::block*> take{nullptr};
  keeper() = default;
  keeper(const keeper&) = delete;
  keeper& operator=(const keeper&) = delete;
  ~keeper() { release(take.exchange(nullptr)); }
};

keeper& kept() {
  static keeper k;
  return k;
}

}  // namespace

pack_space::pack_space(std::size_t bytes) : b_(kept().take.exchange(nullptr)) {
  if (b_ != nullptr && b_->size < bytes) {
    release(b_);
    b_ = nullptr;
  }
  if (b_ == nullptr) {
    b_ = static_cast<block*>(::operator new(kHead + bytes, kLine, std::nothrow));
    if (b_ == nullptr) out_of_memory(kMatrixNoMemory);
    b_->size = bytes;
  }
}

pack_space::~pack_space() { release(kept().take.exchange(b_)); }

void* pack_space::get() const { return reinterpret_cast<char*>(b_) + kHead; }

}  // namespace zu::detail
