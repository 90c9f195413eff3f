/*
 * Turns a floating-point matrix into scaled integers, bounds the size of their minors, and writes
 * their residues modulo a prime. The scaling constructor comes first: its shifts and bit counts
 * feed the norms behind hadamard, and its low and high set the range a pow2_table must cover.
 * fill() then combines the same shifts with that table, one table per prime, reading exponents
 * straight from the elements' bits. The table must span each scaled exponent of the matrix, since
 * lookups are not range-checked.
 */
#include "scaled.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "modular.h"

namespace zu::detail {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// A 53-bit significand splits into 27 high bits and these 26 low ones; a float's 24 bits need no
// split.
constexpr int kHalf = 26;
constexpr u64 kHalfMask = (u64{1} << kHalf) - 1;

// Square-and-multiply on |e|. For negative e the base is (p + 1) / 2, the inverse of 2, so p must
// be odd: e = -3, p = 7 starts from 4 and gives 1, as 8 is 1 modulo 7. Operands stay below 2^32,
// so products fit in 64 bits.
u64 pow2_mod(int e, u32 p) {
  u64 b = e < 0 ? (u64{p} + 1) / 2 : 2, r = 1;
  for (auto k = static_cast<unsigned>(e < 0 ? -e : e); k != 0; k >>= 1) {
    if ((k & 1u) != 0) r = r * b % p;
    b = b * b % p;
  }
  return r;
}

}  // namespace

template <class E>
scaling::scaling(const E* d, int n, int m)
    : row_shift(static_cast<std::size_t>(n), INT_MAX),
      col_shift(static_cast<std::size_t>(m), INT_MAX),
      row_bits(static_cast<std::size_t>(n), 0),
      col_bits(static_cast<std::size_t>(m), 0) {
  const auto at = [m](int i, int j) { return area(i, m) + static_cast<std::size_t>(j); };
  const auto ui = [](int i) { return static_cast<std::size_t>(i); };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) {
      const part x = split(d[at(i, j)]);
      if (x.mant != 0)
        row_shift[ui(i)] = std::min(row_shift[ui(i)], x.exp + trailing_zeros(x.mant));
    }
  // Needs the finished row shifts. The single row {4, 6} gets row shift 1, leaving {2, 3}; the
  // column shifts are then 1 and 0, leaving {1, 3}.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) {
      const part x = split(d[at(i, j)]);
      if (x.mant != 0)
        col_shift[ui(j)] =
            std::min(col_shift[ui(j)], x.exp + trailing_zeros(x.mant) - row_shift[ui(i)]);
    }
  int rows = 0, cols = 0;
  // INT_MAX still marks a line without nonzero elements; it becomes 0 and the line is not counted.
  for (int& v : row_shift) rows += v == INT_MAX ? (v = 0, 0) : 1;
  for (int& v : col_shift) cols += v == INT_MAX ? (v = 0, 0) : 1;
  cap = std::min(rows, cols);
  low = INT_MAX;
  high = INT_MIN;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) {
      const part x = split(d[at(i, j)]);
      if (x.mant == 0) continue;
      // The significand keeps its trailing zeros here, so e can be negative although B is integer:
      // a double whose scaled value is 1 has e = -52 and top = 1.
      const int e = shift(x.exp, i, j), top = e + bit_length(x.mant);
      row_bits[ui(i)] = std::max(row_bits[ui(i)], top);
      col_bits[ui(j)] = std::max(col_bits[ui(j)], top);
      low = std::min(low, e);
      high = std::max(high, e);
    }
  // A zero matrix gets the range [0, 0], so a table built from it has one entry.
  if (low > high) low = high = 0;
}

namespace {

// Each line's norm is 2^bits times the root of a sum of terms below 1,
// scaled exactly by ldexp(); a term too small to square in double counts
// as 2^-960, and the sum is rounded up for its own rounding errors, the
// logarithm by far more than its own error.
template <class E>
work_vector<double> norms(const E* d, int n, int m, const scaling& s, bool by_rows) {
  const work_vector<int>& bits = by_rows ? s.row_bits : s.col_bits;
  work_vector<double> sq(bits.size(), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) {
      const part x = split(d[area(i, m) + static_cast<std::size_t>(j)]);
      if (x.mant == 0) continue;
      const auto line = static_cast<std::size_t>(by_rows ? i : j);
      const int e = s.shift(x.exp, i, j) - bits[line];
      const double t = std::ldexp(static_cast<double>(x.mant), e);
      sq[line] += e + bit_length(x.mant) < -480 ? 0x1p-960 : t * t;
    }
  work_vector<double> logs;
  const double slack = 1 + static_cast<double>(by_rows ? m : n) * 0x1p-50;
  for (std::size_t l = 0; l < sq.size(); ++l)
    if (sq[l] > 0) logs.push_back(bits[l] + 0.5 * std::log2(sq[l] * slack) + 1e-9);
  largest_first_sums(logs.data(), logs.size());
  return logs;
}

// Entry k - 1 belongs to order k, so k must be at least 1 unless v is empty. Beyond the number of
// nonzero lines the last entry is used.
double at(const work_vector<double>& v, int k) {
  return v.empty() ? 0 : v[std::min(static_cast<std::size_t>(k), v.size()) - 1];
}

}  // namespace

template <class E>
hadamard::hadamard(const E* d, int n, int m, const scaling& s)
    : rows_(norms(d, n, m, s, true)), cols_(norms(d, n, m, s, false)) {}

double hadamard::operator()(int k) const { return std::min(at(rows_, k), at(cols_, k)) + 1; }

// hi takes its size from lo, which therefore has to stay declared before it.
pow2_table::pow2_table(int low_exp, int high_exp, u32 p)
    : mod(p), low(low_exp), lo(static_cast<std::size_t>(high_exp - low_exp) + 1), hi(lo.size()) {
  u64 v = pow2_mod(low_exp, p);
  const u64 half = pow2_mod(kHalf, p);
  for (std::size_t k = 0; k < lo.size(); ++k) {
    lo[k] = v;
    hi[k] = v * half % p;
    v = v * 2 % p;
  }
}

namespace {

// A significand below 2^53 times a residue would not fit in 64 bits; its
// halves times 2^e and 2^(e + 26) sum to below 2^56. A negative element's
// residue is taken from p 2^29, which exceeds every such sum. The loop
// works on the bits without branches: the signs of most matrices' elements
// are too irregular to predict.
template <class E>
void fill_rows(const E* d, int first, int last, int m, const int* src, const scaling* s,
               const pow2_table& t, u64* const* rows, int extra) {
  using T = fp_bits<E>;
  using word = typename T::word;
  const u64 negate = u64{t.mod.p} << 29;
  const u64* lo = t.lo.data();
  const u64* hi = t.hi.data();
  for (int r = first; r < last; ++r) {
    const int i = src != nullptr ? src[r] : r;
    const E* a = d + area(i, m);
    u64* out = rows[r];
    // Gathers what is constant along the row, so that e below is the scaled exponent minus t.low,
    // an index into the table. An unscaled 1.0 with t.low = -52 has field 1023 and base 1023,
    // hence index 0.
    const int base = (s != nullptr ? s->row_shift[static_cast<std::size_t>(i)] : 0) + t.low -
                     T::kSubnormalExp + 1;
    const int* cols = s != nullptr ? s->col_shift.data() : nullptr;
    for (int j = 0; j < m; ++j) {
      const word u = bits_of(a[j]);
      const int f = field_of<E>(u);
      const u64 mant = significand<E>(u, f);
      // A field of all ones counts as zero too. Such elements look up index 0, as their own e may
      // lie outside the table, and the result is discarded.
      const bool zero = (u & ~T::kSignMask) == 0 || f == T::kFieldMax;
      const int e = (f != 0 ? f : 1) - (cols != nullptr ? cols[j] : 0) - base;
      const auto k = static_cast<std::size_t>(zero ? 0 : e);
      u64 v;
      if constexpr (T::kFracBits < kHalf)
        v = mant * lo[k];
      else
        v = (mant >> kHalf) * hi[k] + (mant & kHalfMask) * lo[k];
      // negate is a multiple of p, so the difference has the residue of -v; it is not yet reduced.
      v = (u & T::kSignMask) != 0 ? negate - v : v;
      out[j] = zero ? 0 : v;
    }
    // Compares with the output row r, not the source row i, so the block is the identity even when
    // src reorders rows.
    for (int c = 0; c < extra; ++c) out[m + c] = c == r ? 1 : 0;
  }
}

}  // namespace

template <class E>
void fill(const E* d, int n, int m, const int* src, const scaling* s, const pow2_table& t,
          u64* const* rows, int extra, const int_kernels& k) {
  const auto width = static_cast<std::size_t>(m) + static_cast<std::size_t>(extra);
  // Bands pass absolute row numbers to fill_rows(), which the identity columns and src depend on,
  // while reduce_mod() gets the row pointers already advanced by a. Reduction must come second,
  // since fill_rows() leaves values far above p.
  for_row_bands(0, static_cast<std::size_t>(n), width, [&](std::size_t a, std::size_t len) {
    fill_rows(d, static_cast<int>(a), static_cast<int>(a + len), m, src, s, t, rows, extra);
    k.reduce_mod(rows + a, len, 0, width, t.mod);
  });
}

// Explicit instantiations for the floating-point element types.
template scaling::scaling(const float*, int, int);
template hadamard::hadamard(const float*, int, int, const scaling&);
template hadamard::hadamard(const double*, int, int, const scaling&);
template scaling::scaling(const double*, int, int);
template void fill(const float*, int, int, const int*, const scaling*, const pow2_table&,
                   u64* const*, int, const int_kernels&);
template void fill(const double*, int, int, const int*, const scaling*, const pow2_table&,
                   u64* const*, int, const int_kernels&);

}  // namespace zu::detail
