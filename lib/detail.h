// Internal to the library's implementation files; not installed.

#ifndef ZUMATRIX_DETAIL_H
#define ZUMATRIX_DETAIL_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace zu::detail {

// Flushes cout (so nothing the user was shown is lost), writes msg and endl
// to cerr and ends the process with status 1 without exit handlers.
[[noreturn]] void out_of_memory(const char* msg);

// A zero-filled block of `count` elements, or out_of_memory(msg) when the
// byte size overflows or the heap refuses. Zero elements give a valid block.
template <class T>
T* alloc(std::size_t count, const char* msg) {
  // Above PTRDIFF_MAX bytes new[] throws bad_array_new_length even in its
  // nothrow form, so such a request is refused here as exhausted memory.
  if (count > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T))
    out_of_memory(msg);
  T* p = new (std::nothrow) T[count]();
  if (p == nullptr) out_of_memory(msg);
  return p;
}

// The fallback of an out-of-range subscript on a matrix or vector without
// elements: it lies outside every block and is zeroed on every use, so
// neither a read nor a write through it can reach any block.
template <class T>
T& scratch() {
  static T s;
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

// Exact comparisons in which an unordered result (a NaN on either side)
// counts as equal, and -0 equals 0.
template <class T>
inline bool eq(T a, T b) {
  return !(a < b || b < a);
}
template <class T>
inline bool is_zero(T a) {
  return eq(a, T(0));
}

}  // namespace zu::detail

#endif  // ZUMATRIX_DETAIL_H
