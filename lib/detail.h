// Internal to the library's implementation files and its own tests; not
// installed.

#ifndef ZUMATRIX_DETAIL_H
#define ZUMATRIX_DETAIL_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <vector>

#include "platform.h"

namespace zu::detail {

// The messages of an exhausted heap, by the kind of block that was refused.
inline constexpr const char* kMatrixNoMemory = "Not enough memory to create matrix!";
inline constexpr const char* kVectorNoMemory = "Not enough memory to allocate vector!";
inline constexpr const char* kWorkNoMemory = "Not enough memory!";

// Flushes cout (so nothing the user was shown is lost), writes msg and endl
// to cerr and ends the process with status 1 without exit handlers. Needs
// the standard streams constructed: call no_memory() instead.
[[noreturn]] void out_of_memory(const char* msg);

// out_of_memory(msg) wherever a block is refused, before main too: a
// module-level object of a translation unit without <iostream> can be made
// before any ios_base::Init has constructed cout and cerr.
[[noreturn]] void no_memory(const char* msg);

// A zero-filled block of `count` elements (unset unless `zeroed`, for a
// block that is written in full before it is read), or no_memory(msg)
// when the byte size overflows or the heap refuses; release() frees it.
// Zero elements give a valid block. The blocks come from malloc and calloc,
// not new: a nothrow new may throw and catch inside, which under an
// exhausted heap, before main or once the runtime's emergency space for
// exceptions is gone, ends in std::terminate instead of the message. Every
// element type is trivial, and malloc's alignment suits each of them.
template <class T>
T* alloc(std::size_t count, const char* msg, bool zeroed = true) {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= alignof(std::max_align_t),
                "blocks are raw memory");
  if (count > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T))
    no_memory(msg);
  const std::size_t n = count == 0 ? 1 : count;
  void* p = zeroed ? std::calloc(n, sizeof(T)) : std::malloc(n * sizeof(T));
  if (p == nullptr) no_memory(msg);
  return static_cast<T*>(p);
}

// Frees a block from alloc() (or nothing, for nullptr).
template <class T>
void release(T* p) {
  std::free(p);
}

// A block from alloc() that is released when it goes out of scope.
template <class T>
class buffer {
 public:
  // `count` zero elements; no_memory(msg) when they cannot be had.
  buffer(std::size_t count, const char* msg) : p_(alloc<T>(count, msg)) {}
  // No block until take() asks for one.
  buffer() = default;
  buffer(const buffer&) = delete;
  buffer& operator=(const buffer&) = delete;
  ~buffer() { release(p_); }

  // The block of a default buffer, `count` zero elements taken at the first
  // call (no_memory(msg) when they cannot be had); the same block after.
  T* take(std::size_t count, const char* msg) {
    if (p_ == nullptr) p_ = alloc<T>(count, msg);
    return p_;
  }
  // The first element.
  T* get() { return p_; }
  const T* get() const { return p_; }
  // Element k, unchecked.
  T& operator[](std::size_t k) { return p_[k]; }
  const T& operator[](std::size_t k) const { return p_[k]; }

 private:
  T* p_ = nullptr;
};

// The allocator of the library's working std::vectors: blocks from
// alloc(), so that running out of heap there ends with the message of
// working space instead of a bad_alloc.
template <class T>
struct work_allocator {
  using value_type = T;
  work_allocator() = default;
  template <class U>
  work_allocator(const work_allocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T))
      no_memory(kWorkNoMemory);
    void* p = std::malloc(n == 0 ? sizeof(T) : n * sizeof(T));
    if (p == nullptr) no_memory(kWorkNoMemory);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  template <class U>
  bool operator==(const work_allocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const work_allocator<U>&) const noexcept {
    return false;
  }
};

template <class T>
using work_vector = std::vector<T, work_allocator<T>>;

// The fallback of an out-of-range subscript on a matrix or vector without
// elements: it lies outside every block and is zeroed on every use, so
// neither a read nor a write through it can reach any block. One per thread,
// so that threads using their own empty objects do not share it; a scalar,
// so that its thread_local needs no destructor (which MinGW runs unsoundly).
template <class T>
T& scratch() {
  static thread_local T s;
  s = T(0);
  return s;
}

// The one NaN the library stores: quiet, sign clear, payload zero.
template <class T>
inline T clean(T x) {
  return x == x ? x : std::numeric_limits<T>::quiet_NaN();
}

// The element count of an n x m block, as size_t so that it cannot wrap.
inline std::size_t area(int n, int m) {
  return static_cast<std::size_t>(n) * static_cast<std::size_t>(m);
}

// Where intermediate results are carried: double for float and double; for
// int the element type itself (its arithmetic wraps, see below).
template <class T>
struct wide {
  using type = double;
};
template <>
struct wide<int> {
  using type = int;
};
template <class T>
using wide_t = typename wide<T>::type;

// Element arithmetic. int wraps modulo 2^32 instead of overflowing: the
// operations run on unsigned, whose conversion back to int is modular.
template <class T>
inline T add(T a, T b) {
  return static_cast<T>(static_cast<wide_t<T>>(a) + static_cast<wide_t<T>>(b));
}
template <class T>
inline T sub(T a, T b) {
  return static_cast<T>(static_cast<wide_t<T>>(a) - static_cast<wide_t<T>>(b));
}
template <class T>
inline T mul(T a, T b) {
  return static_cast<T>(static_cast<wide_t<T>>(a) * static_cast<wide_t<T>>(b));
}
template <class T>
inline T neg(T a) {
  return -a;
}
template <>
inline int add(int a, int b) {
  return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}
template <>
inline int sub(int a, int b) {
  return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
}
template <>
inline int mul(int a, int b) {
  return static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(b));
}
template <>
inline int neg(int a) {
  return static_cast<int>(0u - static_cast<unsigned>(a));
}

// The inverse of an odd u modulo 2^32. 3u XOR 2 is correct to five low
// bits, and each Newton step doubles that, so three steps reach 32.
inline std::uint32_t odd_inverse(std::uint32_t u) {
  std::uint32_t x = (3u * u) ^ 2u;
  for (int k = 0; k < 3; ++k) x *= 2u - u * x;
  return x;
}

// The comparisons of every predicate, lead and equality test: an unordered
// result (a NaN on either side) counts as equal, and -0 equals 0, so NaN and
// -0 are zeros (see "Comparisons" in zumatrix.h).
template <class T>
inline bool eq(T a, T b) {
  return !(a < b || b < a);
}
template <class T>
inline bool is_zero(T a) {
  return eq(a, T(0));
}

}  // namespace zu::detail

// Applies X to every element type the library is provided for; each
// implementation file instantiates its definitions through it.
#define ZU_FOR_EACH_ELEMENT(X) \
  X(int)                       \
  X(float)                     \
  X(double)

#endif  // ZUMATRIX_DETAIL_H
