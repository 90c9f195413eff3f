#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <utility>

#include "detail.h"
#include "zumatrix.h"

namespace zu {

namespace {

constexpr const char* kVectorNoMemory = "Not enough memory to allocate vector!";

// A negative length has no meaning; take it as 0 rather than letting it
// turn into a huge unsigned block size.
int checked_len(int n) {
  if (n >= 0) return n;
  std::cerr << "Negative vector length " << n << " taken as 0!\n";
  return 0;
}

template <class E>
E* block(int n) {
  return detail::alloc<E>(static_cast<std::size_t>(n), kVectorNoMemory);
}

}  // namespace

template <class E>
Vector<E>::Vector(int n, V_ALIGN vtype) : data(nullptr), _len(checked_len(n)), _vtype(vtype) {
  data = block<E>(_len);
}

template <class E>
Vector<E>::Vector(const Vector& v) : data(block<E>(v._len)), _len(v._len), _vtype(v._vtype) {
  std::copy(v.data, v.data + v._len, data);
}

template <class E>
Vector<E>::Vector(Vector&& v) noexcept
    : data(std::exchange(v.data, nullptr)), _len(std::exchange(v._len, 0)), _vtype(v._vtype) {}

template <class E>
Vector<E>& Vector<E>::operator=(const Vector& v) {
  if (this == &v) return *this;
  // The new block is obtained before the old one goes, so that the vector
  // is never left without a block of its own length.
  E* fresh = block<E>(v._len);
  std::copy(v.data, v.data + v._len, fresh);
  delete[] data;
  data = fresh;
  _len = v._len;
  _vtype = v._vtype;
  return *this;
}

template <class E>
Vector<E>& Vector<E>::operator=(Vector&& v) noexcept {
  if (this == &v) return *this;
  delete[] data;
  data = std::exchange(v.data, nullptr);
  _len = std::exchange(v._len, 0);
  _vtype = v._vtype;
  return *this;
}

// Explicit instantiations: the library is provided for these element types.
template class Vector<int>;
template class Vector<float>;
template class Vector<double>;

}  // namespace zu
