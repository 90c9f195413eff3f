#include "pack.h"

#include <atomic>
#include <new>

#include "detail.h"

namespace zu::detail {

struct pack_space::block {
  std::size_t size;
};

namespace {

constexpr std::align_val_t kLine{64};
// The block's size, then the space from the next cache line on.
constexpr std::size_t kHead = 64;
// Enough for one product on every core of a large machine.
constexpr std::size_t kKept = 64;

void release(pack_space::block* b) {
  if (b != nullptr) ::operator delete(b, kLine);
}

// The blocks kept between products, released at exit.
struct keeper {
  std::atomic<pack_space::block*> slot[kKept] = {};
  keeper() = default;
  keeper(const keeper&) = delete;
  keeper& operator=(const keeper&) = delete;
  ~keeper() {
    for (auto& s : slot) release(s.exchange(nullptr));
  }
};

keeper& kept() {
  static keeper k;
  return k;
}

// A kept block of at least `bytes`, or null.
pack_space::block* take(std::size_t bytes) {
  for (auto& s : kept().slot) {
    if (s.load(std::memory_order_relaxed) == nullptr) continue;
    pack_space::block* b = s.exchange(nullptr);
    if (b == nullptr) continue;
    if (b->size >= bytes) return b;
    // Too small: put back for a smaller product, or dropped if that slot
    // was filled meanwhile.
    pack_space::block* none = nullptr;
    if (!s.compare_exchange_strong(none, b)) release(b);
  }
  return nullptr;
}

}  // namespace

pack_space::pack_space(std::size_t bytes) : b_(take(bytes)) {
  if (b_ == nullptr) {
    b_ = static_cast<block*>(::operator new(kHead + bytes, kLine, std::nothrow));
    if (b_ == nullptr) out_of_memory(kMatrixNoMemory);
    b_->size = bytes;
  }
}

pack_space::~pack_space() {
  for (auto& s : kept().slot) {
    block* none = nullptr;
    if (s.compare_exchange_strong(none, b_)) return;
  }
  release(b_);
}

void* pack_space::get() const { return reinterpret_cast<char*>(b_) + kHead; }

}  // namespace zu::detail
