#include "pack.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include "detail.h"
#include "dispatch.h"

namespace zu::detail {

// Lies at the start of what malloc gave, so that a kept block is reachable
// through the pointer that frees it (a leak checker counts a block known
// only by a pointer into it as possibly lost); the space follows from the
// next cache line on.
struct pack_space::block {
  std::size_t size;
  // From the block to its space.
  std::size_t offset;
};

namespace {

constexpr std::size_t kLine = 64;
constexpr std::size_t kHead = sizeof(pack_space::block);
// thread_count() allows no more.
constexpr std::size_t kMost = 1024;

// From malloc rather than operator new, so that an exhausted heap is never
// met with the exception machinery.
pack_space::block* fresh(std::size_t bytes) {
  void* raw =
      bytes <= SIZE_MAX - kHead - (kLine - 1) ? std::malloc(kHead + bytes + kLine - 1) : nullptr;
  if (raw == nullptr) {
    // One message, as on one thread: a second thread refused at the same
    // time waits here while the first ends the process.
    static std::mutex once;
    once.lock();
    no_memory(kMatrixNoMemory);
  }
  const auto after = reinterpret_cast<std::uintptr_t>(raw) + kHead;
  return new (raw) pack_space::block{bytes, kHead + (kLine - after % kLine) % kLine};
}

void release(pack_space::block* b) { std::free(b); }

// The blocks kept between products: at most thread_count(), as many as
// the parts of one product hold at once, so that each part finds one; the
// largest ones given back are kept, each at most what the product's
// blocking needs. A mutex guards them: it is taken twice per part, which
// costs nothing beside the packing, and lets a block's size be read
// before it is chosen.
struct keeper {
  std::mutex m;
  pack_space::block* kept[kMost] = {};
  // Blocks kept, and blocks handed out and not yet given back.
  std::size_t count = 0, out = 0;

  // The smallest kept block of at least `bytes`, or null. When none is
  // large enough and the keeper holds its share, the smallest kept block
  // is released first: the new block would replace it when given back,
  // and both need not be held meanwhile.
  pack_space::block* take(std::size_t bytes) {
    const std::lock_guard<std::mutex> lock(m);
    ++out;
    std::size_t best = count, least = count;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t size = kept[i]->size;
      if (size >= bytes && (best == count || size < kept[best]->size)) best = i;
      if (least == count || size < kept[least]->size) least = i;
    }
    std::size_t drop = best;
    if (best == count && count > 0 && count + out > thread_count()) drop = least;
    if (drop == count) return nullptr;
    pack_space::block* b = kept[drop];
    kept[drop] = kept[--count];
    if (drop == best) return b;
    release(b);
    return nullptr;
  }

  // Keeps b, in place of the smallest kept block if the keeper is full
  // and that one is smaller; otherwise releases it.
  void give(pack_space::block* b) {
    const std::lock_guard<std::mutex> lock(m);
    --out;
    const std::size_t limit = thread_count() < kMost ? thread_count() : kMost;
    if (count < limit) {
      kept[count++] = b;
      return;
    }
    std::size_t least = 0;
    for (std::size_t i = 1; i < count; ++i)
      if (kept[i]->size < kept[least]->size) least = i;
    if (count > 0 && kept[least]->size < b->size) std::swap(kept[least], b);
    release(b);
  }

  std::size_t bytes() {
    const std::lock_guard<std::mutex> lock(m);
    std::size_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += kept[i]->size;
    return sum;
  }
};

// Made on first use in static storage and never destroyed: a thread may
// still give a block back while the process exits, and what is kept stays
// reachable until then.
keeper& kept() {
  alignas(keeper) static unsigned char storage[sizeof(keeper)];
  static auto* const k = new (storage) keeper;
  return *k;
}

}  // namespace

pack_space::pack_space(std::size_t bytes) : b_(kept().take(bytes)) {
  if (b_ == nullptr) b_ = fresh(bytes);
}

pack_space::~pack_space() { kept().give(b_); }

void* pack_space::get() const { return reinterpret_cast<char*>(b_) + b_->offset; }

std::size_t kept_pack_bytes() { return kept().bytes(); }

}  // namespace zu::detail
