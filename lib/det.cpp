// The determinant: closed forms up to 3 x 3; for int elimination modulo
// 2^32; for float and double the cofactor expansion through a table of
// minors up to kExpansionLimit (8 x 8), LU above that.
#include <cstdint>
#include <iostream>
#include <type_traits>
#include <utility>

#include "det_int.h"
#include "detail.h"
#include "lu.h"
#include "zumatrix.h"

namespace zu {

namespace detail {

namespace {

// Closed forms of the 2 x 2 and 3 x 3 determinants of the elements a(i, j),
// counted from 0, left to right in the wide type and not rounded to E.
template <class E, class At>
wide_t<E> det2(At a) {
  using W = wide_t<E>;
  return sub<W>(mul<W>(a(0, 0), a(1, 1)), mul<W>(a(0, 1), a(1, 0)));
}

template <class E, class At>
wide_t<E> det3(At a) {
  using W = wide_t<E>;
  const W m1 = sub<W>(mul<W>(a(1, 1), a(2, 2)), mul<W>(a(1, 2), a(2, 1)));
  const W m2 = sub<W>(mul<W>(a(1, 0), a(2, 2)), mul<W>(a(1, 2), a(2, 0)));
  const W m3 = sub<W>(mul<W>(a(1, 0), a(2, 1)), mul<W>(a(1, 1), a(2, 0)));
  return add<W>(sub<W>(mul<W>(m1, a(0, 0)), mul<W>(m2, a(0, 1))), mul<W>(m3, a(0, 2)));
}

// The cofactor expansion along the first row, with every minor evaluated
// once: a minor is fixed by the columns it keeps (its rows are the last
// ones), so it is a bitmask, and each minor's value comes from those with
// one column fewer, which are smaller masks. The arithmetic and its order
// are those of the recursive expansion, so the result is the same to the
// last bit, in 2^n values instead of n!/6 evaluations.
template <class E>
E det_minors(const E* d, int n) {
  using W = wide_t<E>;
  const std::size_t full = (std::size_t{1} << n) - 1;
  buffer<W> v(full + 1, kMatrixNoMemory);
  int cols[32];
  for (std::size_t mask = 7; mask <= full; ++mask) {
    int k = 0;
    for (int j = 0; j < n; ++j)
      if ((mask >> j) & 1u) cols[k++] = j;
    if (k < 3) continue;
    const int r = n - k;
    auto el = [&](int i, int j) -> W {
      return static_cast<W>(d[area(r + i, n) + static_cast<std::size_t>(cols[j])]);
    };
    if (k == 3) {
      v[mask] = det3<E>(el);
      continue;
    }
    E res = E(0);
    for (int c = 0; c < k; ++c) {
      const W term = el(0, c) * v[mask & ~(std::size_t{1} << cols[c])];
      res = static_cast<E>(c % 2 == 0 ? static_cast<W>(res) + term : static_cast<W>(res) - term);
    }
    v[mask] = static_cast<W>(res);
  }
  return static_cast<E>(v[full]);
}

// LU with partial pivoting in double, for sizes where the expansion's
// 2^n minors would cost more than an elimination.
template <class E>
E det_lu(const E* d, int n) {
  lu f(n);
  if (!f.factor(d)) return E(0);
  return f.det<E>();
}

constexpr int kExpansionLimit = 8;

}  // namespace

}  // namespace detail

template <class E>
E Matrix<E>::det() const {
  if (!square()) {
    std::cerr << "Can't calculate determinant of non-square matrix!\n";
    return E(0);
  }
  const int n = _nrows;
  auto el = [&](int i, int j) -> detail::wide_t<E> {
    return static_cast<detail::wide_t<E>>(data[detail::area(i, n) + static_cast<std::size_t>(j)]);
  };
  if (n == 1) return data[0];
  if (n == 2) return detail::clean(static_cast<E>(detail::det2<E>(el)));
  if (n == 3) return detail::clean(static_cast<E>(detail::det3<E>(el)));
  if (n == 0) return E(0);
  if constexpr (std::is_same_v<E, int>) {
    return detail::det_mod32(data, n);
  } else {
    if (n <= detail::kExpansionLimit) return detail::clean(detail::det_minors(data, n));
    return detail::clean(detail::det_lu(data, n));
  }
}

// Explicit instantiations for every element type.
#define ZU_INSTANTIATE(E) template E Matrix<E>::det() const;
ZU_FOR_EACH_ELEMENT(ZU_INSTANTIATE)
#undef ZU_INSTANTIATE

}  // namespace zu
