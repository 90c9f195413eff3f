// Vector storage, element access, text form and arithmetic.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <utility>

#include "detail.h"
#include "text.h"
#include "zumatrix.h"

namespace zu {

namespace {

// A negative length has no meaning; take it as 0 rather than letting it
// turn into a huge unsigned block size.
int checked_len(int n) {
  if (n >= 0) return n;
  std::cerr << "Negative vector length " << n << " taken as 0!\n";
  return 0;
}

template <class E>
E* block(int n) {
  return detail::alloc<E>(static_cast<std::size_t>(n), detail::kVectorNoMemory);
}

// One term of an inner product or a sum of squares: the product formed in
// the wide type, the partial sum rounded to the element type at once.
template <class E>
inline E accumulate(E acc, E a, E b) {
  using W = detail::wide_t<E>;
  return static_cast<E>(static_cast<W>(acc) + static_cast<W>(a) * static_cast<W>(b));
}
template <>
inline int accumulate(int acc, int a, int b) {
  return detail::add(acc, detail::mul(a, b));
}

// Where the sum of squares, kept in E, can be formed unscaled: from `low`
// on every square that could underflow lies more than 2^-60 below the
// largest, too little to change a rounding, and below `high` no sum of up
// to 2^31 squares overflows. `down` once, or `up` once or twice, carries
// any other finite largest magnitude into [low, high), exactly.
template <class E>
struct norm_range;
template <>
struct norm_range<float> {
  static constexpr double low = 0x1p-33, high = 0x1p48, up = 0x1p80, down = 0x1p-80;
};
template <>
struct norm_range<double> {
  static constexpr double low = 0x1p-456, high = 0x1p496, up = 0x1p528, down = 0x1p-528;
};

// The Euclidean norm, from a sum of squares formed in the wide type. Where
// the largest magnitude lies outside norm_range, the elements are first
// scaled by a power of two, exactly, so that the sum neither overflows nor
// loses the elements that matter, and the root scaled back: within the
// range, and wherever the unscaled sum would have stayed in range, this is
// the unscaled sum's root, bit for bit.
template <class E>
E norm(const E* data, int len) {
  using R = norm_range<E>;
  double largest = 0;
  for (int k = 0; k < len; ++k)
    largest = std::max(largest, std::fabs(static_cast<double>(data[k])));
  const bool in_range = largest >= R::low && largest < R::high;
  // Zero, an infinity, and NaNs alone need no scaling either.
  if (in_range || largest == 0 || largest > std::numeric_limits<double>::max()) {
    E acc = E(0);
    for (int k = 0; k < len; ++k) acc = accumulate(acc, data[k], data[k]);
    return detail::clean(static_cast<E>(std::sqrt(static_cast<double>(acc))));
  }
  int steps = 0;
  for (double m = largest; m >= R::high; m *= R::down) --steps;
  for (double m = largest; m < R::low; m *= R::up) ++steps;
  const double scale = steps < 0 ? R::down : R::up, back = steps < 0 ? R::up : R::down;
  const int count = steps < 0 ? -steps : steps;
  E acc = E(0);
  for (int k = 0; k < len; ++k) {
    auto x = static_cast<double>(data[k]);
    for (int i = 0; i < count; ++i) x *= scale;
    acc = static_cast<E>(static_cast<double>(acc) + x * x);
  }
  double root = std::sqrt(static_cast<double>(acc));
  for (int i = 0; i < count; ++i) root *= back;
  return detail::clean(static_cast<E>(root));
}

// For int, from the exact sum of squares. Each square fits in 64 bits (at
// most 2^62); a carry out of the 64-bit sum is only noted, since any sum
// from 2^62 on already has a root above INT_MAX. The double root is
// corrected to the exact integer root, which a double can round up for
// sums near 2^62.
template <>
int norm(const int* data, int len) {
  constexpr std::uint64_t kMax = std::numeric_limits<int>::max();
  std::uint64_t lo = 0;
  bool beyond = false;
  for (int k = 0; k < len; ++k) {
    const std::int64_t x = data[k];
    const auto m = static_cast<std::uint64_t>(x < 0 ? -x : x);
    lo += m * m;
    if (lo < m * m) beyond = true;
  }
  // Every sum from (INT_MAX + 1)^2 on has a root of INT_MAX or more.
  if (beyond || lo >= (kMax + 1) * (kMax + 1)) return std::numeric_limits<int>::max();
  auto r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(lo)));
  while (r * r > lo) --r;
  while ((r + 1) * (r + 1) <= lo) ++r;
  return static_cast<int>(r);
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
Vector<E>::~Vector() {
  detail::release(data);
}

template <class E>
Vector<E>& Vector<E>::operator=(const Vector& v) {
  if (this == &v) return *this;
  // The new block is obtained before the old one goes, so that the vector
  // is never left without a block of its own length.
  E* fresh = block<E>(v._len);
  std::copy(v.data, v.data + v._len, fresh);
  detail::release(data);
  data = fresh;
  _len = v._len;
  _vtype = v._vtype;
  return *this;
}

template <class E>
Vector<E>& Vector<E>::operator=(Vector&& v) noexcept {
  if (this == &v) return *this;
  detail::release(data);
  data = std::exchange(v.data, nullptr);
  _len = std::exchange(v._len, 0);
  _vtype = v._vtype;
  return *this;
}

template <class E>
E& Vector<E>::operator()(int k) {
  if (k >= 1 && k <= _len) return data[k - 1];
  std::cerr << "Subscript out of range - " << k << std::endl;
  if (_len == 0) return detail::scratch<E>();
  return data[k < 1 ? 0 : _len - 1];
}

template <class E>
const E& Vector<E>::operator()(int k) const {
  return const_cast<Vector&>(*this)(k);
}

// The result's block is obtained before the operands are checked, as it
// always was, so an exhausted heap ends the process before a fault is
// reported.
template <class E>
template <class Op>
Vector<E> Vector<E>::zip(const Vector& b, const char* length_fault, const char* orientation_fault,
                         Op op) const {
  Vector r(_len, _vtype);
  if (_len != b._len) {
    std::cerr << length_fault;
    return b;
  }
  if (_vtype != b._vtype) {
    std::cerr << orientation_fault;
    return b;
  }
  for (int k = 0; k < _len; ++k) r.data[k] = op(data[k], b.data[k]);
  return r;
}

template <class E>
Vector<E> Vector<E>::operator+(const Vector& b) const {
  return zip(b, "Lengths of added vectors must be identical!\n",
             "Orientation of both vectors in vector sum must be identical!\n",
             [](E x, E y) { return detail::clean(detail::add(x, y)); });
}

template <class E>
Vector<E> Vector<E>::operator-(const Vector& b) const {
  return zip(b, "Lengths of subtracted vectors must be identical!\n",
             "Orientation of both vectors in vector subtraction must be identical!\n",
             [](E x, E y) { return detail::clean(detail::sub(x, y)); });
}

template <class E>
Vector<E> Vector<E>::operator-() const {
  Vector r(_len, _vtype);
  for (int k = 0; k < _len; ++k) r.data[k] = detail::clean(detail::neg(data[k]));
  return r;
}

template <class E>
E Vector<E>::operator*(const Vector& b) const {
  if (_len != b._len) {
    std::cerr << "Both vectors must be the same length!\n";
    return E(0);
  }
  if (_vtype != V_HORIZ) {
    std::cerr << "Orientation of first vector in vector product must be horizontal!\n";
    return E(0);
  }
  if (b._vtype != V_VERT) {
    std::cerr << "Orientation of second vector in vector product must be vertical!\n";
    return E(0);
  }
  E acc = E(0);
  for (int k = 0; k < _len; ++k) acc = accumulate(acc, data[k], b.data[k]);
  return detail::clean(acc);
}

// Quirk 2 of zumatrix.h.
template <class E>
BOOL Vector<E>::operator==(const Vector& b) const {
  if (_vtype != b._vtype || _len != b._len) return FALSE;
  for (int k = 0; k < _len; ++k)
    if (!detail::eq(data[k], b.data[k])) return FALSE;
  return TRUE;
}

template <class E>
Vector<E> Vector<E>::T() const {
  Vector r(*this);
  r._vtype = _vtype == V_HORIZ ? V_VERT : V_HORIZ;
  return r;
}

// Quirk 1 of zumatrix.h.
template <class E>
int Vector<E>::lead() const {
  int k = 0;
  while (k < _len && detail::is_zero(data[k])) ++k;
  return k + 1;
}

template <class E>
E Vector<E>::abs() const {
  return norm(data, _len);
}

template <class E>
std::ostream& operator<<(std::ostream& os, const Vector<E>& v) {
  const char sep = v.align() == V_HORIZ ? '\t' : '\n';
  // NaNs as in the matrix's text form.
  for (int k = 1; k < v.len(); ++k) os << detail::clean(v(k)) << sep;
  if (v.len() > 0) os << detail::clean(v(v.len()));
  return os;
}

template <class E>
std::istream& operator>>(std::istream& is, Vector<E>& v) {
  for (int k = 1; k <= v.len(); ++k) detail::read_element(is, v(k));
  return is;
}

template <class E>
Vector<E> operator*(typename detail::nondeduced<E>::type a, const Vector<E>& v) {
  Vector<E> r(v.len(), v.align());
  for (int k = 1; k <= v.len(); ++k) r(k) = detail::clean(detail::mul(v(k), a));
  return r;
}

// Explicit instantiations for every element type.
#define ZU_INSTANTIATE(E)                                             \
  template class Vector<E>;                                           \
  template std::ostream& operator<<(std::ostream&, const Vector<E>&); \
  template std::istream& operator>>(std::istream&, Vector<E>&);       \
  template Vector<E> operator*(E, const Vector<E>&);
ZU_FOR_EACH_ELEMENT(ZU_INSTANTIATE)
#undef ZU_INSTANTIATE

}  // namespace zu
