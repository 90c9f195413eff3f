#include "zumatrix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <utility>

#include "detail.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace zu {

namespace detail {

void out_of_memory(const char* msg) {
  std::cout.flush();
  std::cerr << msg << std::endl;
  std::_Exit(1);
}

}  // namespace detail

namespace {

constexpr const char* kMatrixNoMemory = "Not enough memory to create matrix!";

// Dimensions below zero have no meaning; take them as 0 rather than
// letting them turn into a huge unsigned block size.
int checked_dim(int d) {
  if (d >= 0) return d;
  std::cerr << "Negative matrix dimension " << d << " taken as 0!\n";
  return 0;
}

void range_message(int i, int j) {
  std::cerr << "Subscript out of range - (" << i << "," << j << ")!\n";
}

// One term of the product: the exact product plus the running element,
// rounded once to the element type.
inline float fused(float a, float b, float c) { return std::fma(a, b, c); }
inline double fused(double a, double b, double c) { return std::fma(a, b, c); }
inline int fused(int a, int b, int c) { return detail::add(detail::mul(a, b), c); }

// The product's portable kernel. Running k outside j walks both operands
// along their rows; each element still takes its terms in increasing k.
template <class E>
void product_plain(const E* a, const E* b, E* c, std::size_t n, std::size_t p, std::size_t m) {
  for (std::size_t i = 0; i < n; ++i) {
    E* ci = c + i * m;
    for (std::size_t k = 0; k < p; ++k) {
      const E aik = a[i * p + k];
      const E* bk = b + k * m;
      for (std::size_t j = 0; j < m; ++j) ci[j] = fused(aik, bk[j], ci[j]);
    }
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZU_PRODUCT_AVX2 1
#define ZU_AVX2 __attribute__((target("avx2,fma")))

// The kernel below works on any element type through these: one register of
// lanes, and the product's term as the processor's own fused multiply-add
// (for int a wrapping multiply and add), which rounds exactly as fused() does.
struct lanes_float {
  using E = float;
  using V = __m256;
  static constexpr std::size_t w = 8;
  ZU_AVX2 static V zero() { return _mm256_setzero_ps(); }
  ZU_AVX2 static V load(const E* p) { return _mm256_loadu_ps(p); }
  ZU_AVX2 static void store(E* p, V v) { _mm256_storeu_ps(p, v); }
  ZU_AVX2 static V splat(E x) { return _mm256_set1_ps(x); }
  ZU_AVX2 static V term(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
};

struct lanes_double {
  using E = double;
  using V = __m256d;
  static constexpr std::size_t w = 4;
  ZU_AVX2 static V zero() { return _mm256_setzero_pd(); }
  ZU_AVX2 static V load(const E* p) { return _mm256_loadu_pd(p); }
  ZU_AVX2 static void store(E* p, V v) { _mm256_storeu_pd(p, v); }
  ZU_AVX2 static V splat(E x) { return _mm256_set1_pd(x); }
  ZU_AVX2 static V term(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
};

struct lanes_int {
  using E = int;
  using V = __m256i;
  static constexpr std::size_t w = 8;
  ZU_AVX2 static V zero() { return _mm256_setzero_si256(); }
  ZU_AVX2 static V load(const E* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
  ZU_AVX2 static void store(E* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
  ZU_AVX2 static V splat(E x) { return _mm256_set1_epi32(x); }
  ZU_AVX2 static V term(V a, V b, V c) { return _mm256_add_epi32(_mm256_mullo_epi32(a, b), c); }
};

template <class E>
struct lanes_of;
template <>
struct lanes_of<float> {
  using type = lanes_float;
};
template <>
struct lanes_of<double> {
  using type = lanes_double;
};
template <>
struct lanes_of<int> {
  using type = lanes_int;
};

// Tile sizes: a tile of kRows rows and two registers of columns is kept in
// registers; a packed block of B, kDepth rows by width_of<E> columns, stays
// in cache while every row tile of A passes over it. The block is kept at
// 64 KiB: larger ones are mapped and unmapped by the allocator on every
// product, and the page faults then cost more than the whole product.
constexpr std::size_t kRows = 6;
constexpr std::size_t kDepth = 256;
template <class E>
constexpr std::size_t width_of = 256 / sizeof(E);

// Adds the terms k0 .. k0 + depth - 1 to a tile of R rows of C. `bp` holds
// the B rows of those terms, two registers wide; `fresh` tiles start from 0.
template <class L, std::size_t R>
ZU_AVX2 void tile(std::size_t depth, const typename L::E* a, std::size_t lda,
                  const typename L::E* bp, typename L::E* c, std::size_t ldc, bool fresh) {
  typename L::V lo[R], hi[R];
  for (std::size_t r = 0; r < R; ++r) {
    lo[r] = fresh ? L::zero() : L::load(c + r * ldc);
    hi[r] = fresh ? L::zero() : L::load(c + r * ldc + L::w);
  }
  for (std::size_t k = 0; k < depth; ++k, bp += 2 * L::w) {
    const typename L::V b0 = L::load(bp);
    const typename L::V b1 = L::load(bp + L::w);
    for (std::size_t r = 0; r < R; ++r) {
      const typename L::V x = L::splat(a[r * lda + k]);
      lo[r] = L::term(x, b0, lo[r]);
      hi[r] = L::term(x, b1, hi[r]);
    }
  }
  for (std::size_t r = 0; r < R; ++r) {
    L::store(c + r * ldc, lo[r]);
    L::store(c + r * ldc + L::w, hi[r]);
  }
}

// A tile of R rows and `cols` columns; a narrow tile at the right edge runs
// on a full-width copy, since the lanes beyond `cols` are never stored.
template <class L, std::size_t R>
ZU_AVX2 void edge_tile(std::size_t depth, const typename L::E* a, std::size_t lda,
                       const typename L::E* bp, typename L::E* c, std::size_t ldc, std::size_t cols,
                       bool fresh) {
  constexpr std::size_t nr = 2 * L::w;
  if (cols == nr) return tile<L, R>(depth, a, lda, bp, c, ldc, fresh);
  typename L::E t[R * nr];
  for (std::size_t r = 0; r < R; ++r)
    for (std::size_t j = 0; j < nr; ++j)
      t[r * nr + j] = j < cols ? c[r * ldc + j] : typename L::E(0);
  tile<L, R>(depth, a, lda, bp, t, nr, fresh);
  for (std::size_t r = 0; r < R; ++r)
    for (std::size_t j = 0; j < cols; ++j) c[r * ldc + j] = t[r * nr + j];
}

template <class L>
ZU_AVX2 void rows_tile(std::size_t rows, std::size_t depth, const typename L::E* a, std::size_t lda,
                       const typename L::E* bp, typename L::E* c, std::size_t ldc, std::size_t cols,
                       bool fresh) {
  switch (rows) {
    case 6:
      return edge_tile<L, 6>(depth, a, lda, bp, c, ldc, cols, fresh);
    case 5:
      return edge_tile<L, 5>(depth, a, lda, bp, c, ldc, cols, fresh);
    case 4:
      return edge_tile<L, 4>(depth, a, lda, bp, c, ldc, cols, fresh);
    case 3:
      return edge_tile<L, 3>(depth, a, lda, bp, c, ldc, cols, fresh);
    case 2:
      return edge_tile<L, 2>(depth, a, lda, bp, c, ldc, cols, fresh);
    default:
      return edge_tile<L, 1>(depth, a, lda, bp, c, ldc, cols, fresh);
  }
}

// C = A B with A n x p, B p x m. The k range is cut into blocks that are
// taken in increasing order, and within a block every element of C receives
// its terms in increasing k, so each element sees exactly the sequence of
// fused terms of product_plain().
template <class L>
ZU_AVX2 void product_avx2(const typename L::E* a, const typename L::E* b, typename L::E* c,
                          std::size_t n, std::size_t p, std::size_t m, typename L::E* pack) {
  using E = typename L::E;
  constexpr std::size_t nr = 2 * L::w;
  constexpr std::size_t block = width_of<E>;
  for (std::size_t j0 = 0; j0 < m; j0 += block) {
    const std::size_t width = std::min(block, m - j0);
    const std::size_t panels = (width + nr - 1) / nr;
    for (std::size_t k0 = 0; k0 < p; k0 += kDepth) {
      const std::size_t depth = std::min(kDepth, p - k0);
      // Each panel holds nr columns of B, row after row, zero beyond m.
      for (std::size_t q = 0; q < panels; ++q) {
        E* dst = pack + q * depth * nr;
        for (std::size_t k = 0; k < depth; ++k) {
          const E* src = b + (k0 + k) * m + j0 + q * nr;
          const std::size_t cols = std::min(nr, width - q * nr);
          for (std::size_t j = 0; j < nr; ++j) dst[k * nr + j] = j < cols ? src[j] : E(0);
        }
      }
      for (std::size_t i0 = 0; i0 < n; i0 += kRows) {
        const std::size_t rows = std::min(kRows, n - i0);
        for (std::size_t q = 0; q < panels; ++q)
          rows_tile<L>(rows, depth, a + i0 * p + k0, p, pack + q * depth * nr,
                       c + i0 * m + j0 + q * nr, m, std::min(nr, width - q * nr), k0 == 0);
      }
    }
  }
}

bool has_avx2_fma() {
  static const bool ok = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return ok;
}
#endif

template <class E>
void product(const E* a, const E* b, E* c, std::size_t n, std::size_t p, std::size_t m) {
#ifdef ZU_PRODUCT_AVX2
  if (p > 0 && has_avx2_fma()) {
    constexpr std::size_t nr = 2 * lanes_of<E>::type::w;
    const std::size_t width = std::min(width_of<E>, (m + nr - 1) / nr * nr);
    std::unique_ptr<E[]> pack(detail::alloc<E>(std::min(kDepth, p) * width, kMatrixNoMemory));
    return product_avx2<typename lanes_of<E>::type>(a, b, c, n, p, m, pack.get());
  }
#endif
  product_plain(a, b, c, n, p, m);
}

}  // namespace

template <class E>
Matrix<E>::Matrix(int n, int m)
    : _nrows(checked_dim(n)),
      _ncols(checked_dim(m)),
      data(detail::alloc<E>(detail::area(_nrows, _ncols), kMatrixNoMemory)) {}

template <class E>
Matrix<E>::Matrix(const Matrix& m)
    : _nrows(m._nrows),
      _ncols(m._ncols),
      data(detail::alloc<E>(detail::area(_nrows, _ncols), kMatrixNoMemory)) {
  std::copy(m.data, m.data + detail::area(_nrows, _ncols), data);
}

template <class E>
Matrix<E>::Matrix(Matrix&& m) noexcept
    : _nrows(std::exchange(m._nrows, 0)),
      _ncols(std::exchange(m._ncols, 0)),
      data(std::exchange(m.data, nullptr)) {}

template <class E>
Matrix<E>& Matrix<E>::operator=(const Matrix& b) {
  if (this == &b) return *this;
  // The new block is obtained before the old one goes, so that the matrix
  // is never left without a block of its own dimensions.
  E* block = detail::alloc<E>(detail::area(b._nrows, b._ncols), kMatrixNoMemory);
  std::copy(b.data, b.data + detail::area(b._nrows, b._ncols), block);
  delete[] data;
  data = block;
  _nrows = b._nrows;
  _ncols = b._ncols;
  return *this;
}

template <class E>
Matrix<E>& Matrix<E>::operator=(Matrix&& b) noexcept {
  if (this == &b) return *this;
  delete[] data;
  _nrows = std::exchange(b._nrows, 0);
  _ncols = std::exchange(b._ncols, 0);
  data = std::exchange(b.data, nullptr);
  return *this;
}

template <class E>
E& Matrix<E>::operator()(int i, int j) {
  if (i >= 1 && i <= _nrows && j >= 1 && j <= _ncols)
    return data[detail::area(i - 1, _ncols) + static_cast<std::size_t>(j - 1)];
  range_message(i, j);
  if (_nrows == 0 || _ncols == 0) return detail::scratch<E>();
  return data[0];
}

template <class E>
const E& Matrix<E>::operator()(int i, int j) const {
  return const_cast<Matrix&>(*this)(i, j);
}

template <class E>
Matrix<E> Matrix<E>::operator+(const Matrix& b) const {
  if (_nrows != b._nrows || _ncols != b._ncols) {
    std::cerr << "Added matrices must have identical dimensions!\n";
    return b;
  }
  Matrix r(_nrows, _ncols);
  for (std::size_t k = 0, e = detail::area(_nrows, _ncols); k < e; ++k)
    r.data[k] = detail::add(data[k], b.data[k]);
  return r;
}

template <class E>
Matrix<E> Matrix<E>::operator-(const Matrix& b) const {
  if (_nrows != b._nrows || _ncols != b._ncols) {
    std::cerr << "Subtracted matrices must have identical dimensions!\n";
    return b;
  }
  Matrix r(_nrows, _ncols);
  for (std::size_t k = 0, e = detail::area(_nrows, _ncols); k < e; ++k)
    r.data[k] = detail::sub(data[k], b.data[k]);
  return r;
}

template <class E>
Matrix<E> Matrix<E>::operator-() const {
  Matrix r(_nrows, _ncols);
  for (std::size_t k = 0, e = detail::area(_nrows, _ncols); k < e; ++k)
    r.data[k] = detail::neg(data[k]);
  return r;
}

template <class E>
Matrix<E> Matrix<E>::operator*(const Matrix& b) const {
  if (_ncols != b._nrows) {
    std::cerr << "Undefined matrix multiplication!\n";
    return b;
  }
  Matrix r(_nrows, b._ncols);
  product(data, b.data, r.data, static_cast<std::size_t>(_nrows), static_cast<std::size_t>(_ncols),
          static_cast<std::size_t>(b._ncols));
  return r;
}

template <class E>
BOOL Matrix<E>::operator==(const Matrix& b) const {
  if (_nrows != b._nrows || _ncols != b._ncols) return FALSE;
  for (std::size_t k = 0, e = detail::area(_nrows, _ncols); k < e; ++k)
    if (!detail::eq(data[k], b.data[k])) return FALSE;
  return TRUE;
}

template <class E>
Matrix<E> Matrix<E>::T() const {
  Matrix r(_ncols, _nrows);
  for (int i = 0; i < _nrows; ++i)
    for (int j = 0; j < _ncols; ++j)
      r.data[detail::area(j, _nrows) + static_cast<std::size_t>(i)] =
          data[detail::area(i, _ncols) + static_cast<std::size_t>(j)];
  return r;
}

template <class E>
E Matrix<E>::tr() const {
  if (!square()) {
    std::cerr << "Trace function can only be used on square matrices!\n";
    return E(0);
  }
  E sum = E(0);
  for (int i = 1; i <= _nrows; ++i) sum = detail::add(sum, (*this)(i, i));
  return sum;
}

template <class E>
BOOL Matrix<E>::square() const {
  return _nrows == _ncols ? TRUE : FALSE;
}

template <class E>
BOOL Matrix<E>::diag() const {
  if (!square()) return FALSE;
  for (int n = 1; n <= _nrows; ++n)
    for (int m = 1; m <= _ncols; ++m)
      if (m != n && !detail::is_zero((*this)(n, m))) return FALSE;
  return TRUE;
}

template <class E>
BOOL Matrix<E>::iden() const {
  if (!diag()) return FALSE;
  for (int n = 1; n <= _nrows; ++n)
    if (!detail::eq((*this)(n, n), E(1))) return FALSE;
  return TRUE;
}

template <class E>
BOOL Matrix<E>::scalar() const {
  if (!diag()) return FALSE;
  // A matrix without elements has no diagonal element that could differ.
  if (_nrows == 0) return TRUE;
  const E t = data[0];
  for (int i = 2; i <= _nrows; ++i)
    if (!detail::eq((*this)(i, i), t)) return FALSE;
  return TRUE;
}

template <class E>
BOOL Matrix<E>::sym() const {
  if (!square()) return FALSE;
  for (int i = 1; i <= _nrows; ++i)
    for (int j = 1; j < i; ++j)
      if (!detail::eq((*this)(i, j), (*this)(j, i))) return FALSE;
  return TRUE;
}

template <class E>
BOOL Matrix<E>::antisym() const {
  if (!square()) return FALSE;
  for (int i = 1; i <= _nrows; ++i)
    for (int j = 1; j <= i; ++j)
      if (!detail::eq((*this)(i, j), detail::neg((*this)(j, i)))) return FALSE;
  return TRUE;
}

template <class E>
std::ostream& operator<<(std::ostream& os, const Matrix<E>& m) {
  if (m.nrows() == 0) return os;
  // Rows without columns still fetch their last element, and so report it.
  if (m.ncols() == 0) {
    for (int i = 1; i <= m.nrows(); ++i) os << m(i, 0) << '\n';
    return os;
  }
  const E* e = &m(1, 1);
  for (int i = 0; i < m.nrows(); ++i) {
    for (int j = 1; j < m.ncols(); ++j) os << *e++ << '\t';
    os << *e++ << '\n';
  }
  return os;
}

template <class E>
std::istream& operator>>(std::istream& is, Matrix<E>& m) {
  if (m.nrows() == 0 || m.ncols() == 0) return is;
  E* e = &m(1, 1);
  for (std::size_t k = 0, n = detail::area(m.nrows(), m.ncols()); k < n; ++k) is >> e[k];
  return is;
}

template <class E>
Matrix<E> operator*(typename detail::nondeduced<E>::type a, const Matrix<E>& b) {
  Matrix<E> r(b.nrows(), b.ncols());
  for (int i = 1; i <= b.nrows(); ++i)
    for (int j = 1; j <= b.ncols(); ++j) r(i, j) = detail::mul(b(i, j), a);
  return r;
}

// Module-level objects, built in this order before main and never read.
// They live in this one file because the order of construction across
// files is unspecified.
Matrix<int> _zu_matrix_m1(1, 1);
Matrix<float> _zu_matrix_m2(1, 1);
Vector<int> _zu_matrix_v1(1, V_HORIZ);
Vector<float> _zu_matrix_v2(1, V_HORIZ);

// Explicit instantiations: the library is provided for these element types.
template class Matrix<int>;
template class Matrix<float>;
template class Matrix<double>;
template std::ostream& operator<<(std::ostream&, const Matrix<int>&);
template std::ostream& operator<<(std::ostream&, const Matrix<float>&);
template std::ostream& operator<<(std::ostream&, const Matrix<double>&);
template std::istream& operator>>(std::istream&, Matrix<int>&);
template std::istream& operator>>(std::istream&, Matrix<float>&);
template std::istream& operator>>(std::istream&, Matrix<double>&);
template Matrix<int> operator*(int, const Matrix<int>&);
template Matrix<float> operator*(float, const Matrix<float>&);
template Matrix<double> operator*(double, const Matrix<double>&);

}  // namespace zu
