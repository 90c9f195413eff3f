#include "lu.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <type_traits>
#include <utility>

#include "product.h"
#include "rowops.h"

namespace zu::detail {

lu::lu(int n)
    : n_(n),
      a_(alloc<double>(area(n, n), kMatrixNoMemory, false)),
      work_(2 * static_cast<std::size_t>(n) + 8, kMatrixNoMemory),
      ints_(3 * static_cast<std::size_t>(n), kMatrixNoMemory),
      piv_(ints_.get()),
      rs_(piv_ + n),
      cs_(rs_ + n) {}

lu::~lu() { release(a_); }

namespace {

// The rows of a block of the inverse's substitutions: each block's row
// updates are some kPanel^2 n, the rest goes through the product.
constexpr int kPanel = 64;

// Centres each of the n lines of a (line i at a + i * step, its elements
// `stride` apart) between its largest and smallest finite nonzero
// magnitudes by a power of two, noted in s.
void centre(double* a, int n, std::size_t step, std::size_t stride, int* s) {
  for (int i = 0; i < n; ++i) {
    double* p = a + static_cast<std::size_t>(i) * step;
    double top = 0, low = HUGE_VAL;
    for (int j = 0; j < n; ++j) {
      const double m = std::fabs(p[static_cast<std::size_t>(j) * stride]);
      if (m > 0 && m <= DBL_MAX) {
        top = std::max(top, m);
        low = std::min(low, m);
      }
    }
    if (top == 0) continue;
    s[i] = -(std::ilogb(top) + std::ilogb(low)) / 2;
    for (int j = 0; j < n; ++j) {
      double& x = p[static_cast<std::size_t>(j) * stride];
      x = std::ldexp(x, s[i]);
    }
  }
}

}  // namespace

template <class E>
const double* lu::rebalance(const E* d) {
  double* a = a_;
  for (int i = 0; i < n_; ++i)
    for (int j = 0; j < n_; ++j) {
      const std::size_t k = area(i, n_) + static_cast<std::size_t>(j);
      const int s = rs_[i] + cs_[j];
      a[k] = s == 0 ? static_cast<double>(d[k]) : std::ldexp(static_cast<double>(d[k]), s);
    }
  return a;
}

template <class E>
bool lu::factor(const E* d) {
  const int n = n_;
  const std::size_t nn = area(n, n);
  finite_ = widen(d, a_, nn);
  std::fill(rs_, rs_ + n, 0);
  std::fill(cs_, cs_ + n, 0);
  balanced_ = false;
  if constexpr (std::is_same_v<E, double>) {
    double top = 0, low = HUGE_VAL;
    for (std::size_t k = 0; k < nn; ++k) {
      const double m = std::fabs(a_[k]);
      if (m > 0 && m <= DBL_MAX) {
        top = std::max(top, m);
        low = std::min(low, m);
      }
    }
    if (top > 0x1p300 || low < 0x1p-300) {
      const auto un = static_cast<std::size_t>(n);
      centre(a_, n, un, 1, rs_);
      centre(a_, n, 1, un, cs_);
      balanced_ = true;
    }
  }
  return columns(0, n);
}

// Where a range of more than kLeaf columns (or rows) is split: at a
// multiple of kLeaf near its middle.
int lu::split(int c0, int c1) { return c0 + std::max(kLeaf, (c1 - c0) / 2 / kLeaf * kLeaf); }

// Columns [c0, c1) of rows [c0, n), their updates from the columns before
// them done: the halves in turn, with the second's updates from the first
// (U12 = L11^-1 A12, A22 -= L21 U12) through the product, so that only
// leaves of kLeaf columns are eliminated column by column. Rows are
// exchanged whole, so the columns right of c1 follow the pivots and take
// their own updates later.
bool lu::columns(int c0, int c1) {
  const int n = n_;
  const auto un = static_cast<std::size_t>(n);
  if (c1 - c0 > kLeaf && n > kWhole) {
    const int h = split(c0, c1);
    bool regular = columns(c0, h);
    solve_lower(c0, h, h, c1);
    if (h < n)
      product_sub<double>(row(h) + c0, un, row(c0) + h, un, row(h) + h, un,
                          static_cast<std::size_t>(n - h), static_cast<std::size_t>(h - c0),
                          static_cast<std::size_t>(c1 - h));
    regular = columns(h, c1) && regular;
    return regular;
  }
  const bool regular = eliminate_panel(row(c0) + c0, static_cast<std::size_t>(n - c0),
                                       static_cast<std::size_t>(c1 - c0), un, piv_ + c0,
                                       work_.get(), work_.get() + n + 8);
  // The panel's exchanges, in its order, on the columns outside it.
  const auto left = static_cast<std::size_t>(c0), right = static_cast<std::size_t>(n - c1);
  for (int c = c0; c < c1; ++c) {
    const int p = (piv_[c] += c0);
    if (p == c) continue;
    swap_elements(row(p), row(c), left);
    swap_elements(row(p) + c1, row(c) + c1, right);
  }
  return regular;
}

// Columns [j0, j1) of rows [r0, r1) made L^-1 of themselves, L the unit
// lower triangle of those rows: by halves as in columns(), rows at a time
// in the leaves.
void lu::solve_lower(int r0, int r1, int j0, int j1) {
  const auto un = static_cast<std::size_t>(n_);
  const auto width = static_cast<std::size_t>(j1 - j0);
  if (r1 - r0 > kLeaf) {
    const int m = split(r0, r1);
    solve_lower(r0, m, j0, j1);
    product_sub<double>(row(m) + r0, un, row(r0) + j0, un, row(m) + j0, un,
                        static_cast<std::size_t>(r1 - m), static_cast<std::size_t>(m - r0), width);
    solve_lower(m, r1, j0, j1);
    return;
  }
  solve_unit_lower(row(r0) + r0, row(r0) + j0, static_cast<std::size_t>(r1 - r0), width, un);
}

template <class E>
E lu::det() const {
  double m = 1;
  long e = 0;
  for (int c = 0; c < n_; ++c) {
    if (piv_[c] != c) m = -m;
    int k = 0;
    m = std::frexp(m * row(c)[c], &k);
    e += k - rs_[c] - cs_[c];
  }
  // In two steps below double's normal range, so that each is exact but
  // the last, which rounds to a subnormal or to zero.
  e = std::clamp(e, -4000L, 4000L);
  if (e < DBL_MIN_EXP) {
    m = std::ldexp(m, DBL_MIN_EXP);
    e -= DBL_MIN_EXP;
  }
  return static_cast<E>(std::ldexp(m, static_cast<int>(e)));
}

// Z = L^-1 and then W = U^-1 Z in blocks of kPanel rows, each block's
// terms from the blocks done before it through product_sub() and those
// within it as row updates; X = W P, whose column perm[k] is W's column k.
// Z is lower triangular, so its blocks before block I are square.
void lu::inverse(double* x, int* perm) const {
  const int n = n_;
  const auto un = static_cast<std::size_t>(n);
  for (int i = 0; i < n; ++i) perm[i] = i;
  for (int c = 0; c < n; ++c) std::swap(perm[piv_[c]], perm[c]);
  auto x_row = [&](int i) { return x + area(i, n); };
  for (int i0 = 0; i0 < n; i0 += kPanel) {
    const int i1 = std::min(n, i0 + kPanel);
    const auto done = static_cast<std::size_t>(i0);
    if (i0 > 0)
      product_sub<double>(row(i0), un, x, un, x_row(i0), un, static_cast<std::size_t>(i1 - i0),
                          done, done);
    const auto count = static_cast<std::size_t>(i1 - i0);
    for (int i = i0; i < i1; ++i) x_row(i)[i] = 1;
    solve_unit_lower(row(i0) + i0, x_row(i0), count, done, un);
    invert_unit_lower(row(i0) + i0, x_row(i0) + i0, count, un);
  }
  const int last = (n - 1) / kPanel * kPanel;
  for (int i0 = last; i0 >= 0; i0 -= kPanel) {
    const int i1 = std::min(n, i0 + kPanel);
    if (i1 < n)
      product_sub<double>(row(i0) + i1, un, x_row(i1), un, x_row(i0), un,
                          static_cast<std::size_t>(i1 - i0), static_cast<std::size_t>(n - i1), un);
    solve_upper(row(i0) + i0, x_row(i0), static_cast<std::size_t>(i1 - i0), un, un);
  }
  buffer<double> w(un, kMatrixNoMemory);
  for (int i = 0; i < n; ++i) {
    double* xi = x_row(i);
    std::copy(xi, xi + n, w.get());
    for (int k = 0; k < n; ++k) xi[perm[k]] = w[static_cast<std::size_t>(k)];
  }
}

// Explicit instantiations for the floating-point element types, the only
// ones that use LU.
template bool lu::factor<float>(const float*);
template bool lu::factor<double>(const double*);
template const double* lu::rebalance<float>(const float*);
template const double* lu::rebalance<double>(const double*);
template float lu::det<float>() const;
template double lu::det<double>() const;

}  // namespace zu::detail
