// The int row policies of the reduction (the contract is in reduce.h): rows
// of int while they fit, and rows of wide integers for the matrices whose
// rows outgrow int even after the division by their common divisor.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <numeric>
#include <utility>
#include <vector>

#include "detail.h"
#include "reduce.h"
#include "wideint.h"

namespace zu::detail {

namespace {

// int rows. The combination is formed exactly in 64 bits (both products
// and their sum fit there for any int operands). A new row that does not
// fit in int is divided by the greatest common divisor of its elements,
// which keeps its lead and its row space; when even that does not fit the
// row cannot be held in int and combine() gives up.
struct int_rows : block_rows<int> {
  static bool fits(std::int64_t r) { return r >= INT_MIN && r <= INT_MAX; }

  bool combine(int up, int low, int ln) {
    int* a = row(low);
    const int* b = row(up);
    const std::int64_t fn = b[ln];
    const std::int64_t fn1 = -static_cast<std::int64_t>(a[ln]);
    auto comb = [&](int i) { return a[i] * fn + b[i] * fn1; };
    bool ok = true;
    for (int i = ln; i < nc && ok; ++i) ok = fits(comb(i));
    if (ok) {
      for (int i = ln; i < nc; ++i) a[i] = static_cast<int>(comb(i));
      return true;
    }
    std::int64_t g = 0;
    for (int i = ln; i < nc; ++i) g = std::gcd(g, comb(i));
    for (int i = ln; i < nc; ++i)
      if (!fits(comb(i) / g)) return false;
    for (int i = ln; i < nc; ++i) a[i] = static_cast<int>(comb(i) / g);
    return true;
  }
};

// Divides n elements, not all zero, by the gcd of their magnitudes. The
// gcd of the two shortest is usually the answer already (the rows carry
// a large common factor from the combinations before), so the others are
// first tried by exact division and the gcd is widened only when one fails.
void divide_by_gcd(big* a, int n) {
  int s1 = -1, s2 = -1;
  for (int i = 0; i < n; ++i) {
    if (a[i].mag.empty()) continue;
    if (s1 < 0 || bits(a[i].mag) < bits(a[s1].mag)) {
      s2 = s1;
      s1 = i;
    } else if (s2 < 0 || bits(a[i].mag) < bits(a[s2].mag)) {
      s2 = i;
    }
  }
  limbs g = s2 < 0 ? a[s1].mag : gcd(a[s1].mag, a[s2].mag);
  if (g.size() == 1 && g[0] == 1) return;
  std::vector<limbs> q(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (divide(a[i].mag, g, q[static_cast<std::size_t>(i)])) continue;
    g = gcd(g, a[i].mag);
    if (g.size() == 1 && g[0] == 1) return;
    i = -1;
  }
  for (int i = 0; i < n; ++i) a[i].mag = std::move(q[static_cast<std::size_t>(i)]);
}

// int rows held exactly at any size, for the matrices whose rows outgrow
// int even after the division by their common divisor. The rule for a new
// row is that of int_rows, so every row that fits in int comes out the
// same; the rest are only brought into int at the end.
struct big_rows {
  std::vector<big> d;
  int nc;
  big* row(int r) { return d.data() + area(r, nc); }
  int lead(int r, int from) {
    const big* a = row(r);
    for (int i = from; i < nc; ++i)
      if (!a[i].mag.empty()) return i + 1;
    return nc + 1;
  }
  bool combine(int up, int low, int ln) {
    big* a = row(low);
    const big* b = row(up);
    const big fn = b[ln];
    big fn1 = a[ln];
    fn1.neg = !fn1.neg;
    bool ok = true;
    for (int i = ln; i < nc; ++i) {
      a[i] = a[i] * fn + b[i] * fn1;
      ok = ok && fits_int(a[i]);
    }
    if (ok) return true;
    divide_by_gcd(a + ln, nc - ln);
    return true;
  }
};

// Brings a row of big_rows into int: exactly when it fits, else shifted
// right until its largest element fits, a nonzero element never becoming
// zero, so that the row keeps its lead and its place in the rank.
void store_row(const big* a, int* out, int nc) {
  std::size_t top = 0;
  bool fit = true;
  for (int i = 0; i < nc; ++i) {
    top = std::max(top, bits(a[i].mag));
    fit = fit && fits_int(a[i]);
  }
  const std::size_t s = fit ? 0 : top - 31;
  for (int i = 0; i < nc; ++i) {
    if (a[i].mag.empty()) {
      out[i] = 0;
      continue;
    }
    big t;
    t.neg = a[i].neg;
    t.mag = shift_right(a[i].mag, s);
    if (t.mag.empty()) t.mag.push_back(1);
    out[i] = to_int(t);
  }
}

// The reduction of an int matrix over big_rows, written to out in the
// order it leaves in `order`. The limbs come from the heap through
// std::vector; running out of it is the exhausted-memory end of step().
void reduce_big(const int* src, int nrows, int ncols, int* order, int* out) {
  try {
    big_rows rows;
    rows.nc = ncols;
    rows.d.resize(area(nrows, ncols));
    for (std::size_t k = 0; k < rows.d.size(); ++k) rows.d[k] = from(src[k]);
    reduce(rows, nrows, ncols, order);
    for (int n = 0; n < nrows; ++n) store_row(rows.row(order[n]), out + area(n, ncols), ncols);
  } catch (const std::exception&) {
    out_of_memory(kWorkNoMemory);
  }
}

}  // namespace

bool step_rows(const int* src, int* out, int nrows, int ncols) {
  step_work<int> work(src, nrows, ncols);
  int_rows rows;
  rows.d = work.rows.get();
  rows.nc = ncols;
  if (reduce(rows, nrows, ncols, work.order.get()))
    work.write(out);
  else
    reduce_big(src, nrows, ncols, work.order.get(), out);
  return false;
}

}  // namespace zu::detail
