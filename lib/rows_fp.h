// Internal: the floating-point row policy of the reduction (the contract is
// in reduce.h), the plain steps' combinations carried out with an unbounded
// exponent, and the reductions behind step(), canon() and rank() on it.
// Each element type's combination and entry points are in a file of its
// own (rows_float.cpp, rows_double.cpp). Everything here has internal
// linkage in each of them, as it would in one file, so that the reduction
// inlines its policy there.

#ifndef ZUMATRIX_ROWS_FP_H
#define ZUMATRIX_ROWS_FP_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <type_traits>
#include <vector>

#include "detail.h"
#include "floatrun.h"
#include "reduce.h"
#include "rowops.h"
#include "xfloat.h"

namespace zu::detail {
namespace {

// Whether every element of a[0, n) is finite, by the bits and without an
// early exit, so that the loop is vectorised.
inline bool all_finite(const float* a, std::size_t n) {
  std::uint32_t odd = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t u;
    std::memcpy(&u, a + i, sizeof u);
    odd |= static_cast<std::uint32_t>((u & 0x7f800000u) == 0x7f800000u);
  }
  return odd == 0;
}

// Floating-point rows, whose combinations are those of the plain steps
// carried out with an unbounded exponent. Each new element is a·fn + b·fn1
// evaluated in double, a product and a sum (or a fused multiply-add where
// the product is exact, which rounds the same), and stored in E; in
// the pivot column the two products cancel to an exact zero. A row stands
// for itself times any power of two: scaling both operands scales the new
// row and rounds nothing differently, so a row may be rescaled whenever
// that is exact. The plain combination of the stored rows is kept wherever
// it is what the unbounded exponent gives (no product or stored element
// overflows, underflows or rounds as a subnormal); otherwise the
// combination is formed in xfloat and the row stored scaled to fit, or,
// when its elements lie further apart than E's whole range, kept as a
// wide row of xfloat until a later combination or the end.
template <class E>
struct fp_rows : block_rows<E> {
  using block_rows<E>::row;
  using block_rows<E>::nc;
  using limits = std::numeric_limits<E>;
  // Whether a combination left the plain steps: until then every row is
  // the plain steps' own, bit for bit; from then on rows are rescaled
  // freely.
  bool scaled = false;
  double* w = nullptr;  // the new row in double, before it is stored
  int nr = 0;
  // Float rows only: row ud_row's elements from ud_from on as doubles, so
  // that a row combined with many others is converted once for all of them.
  double* ud = nullptr;
  int ud_row = -1, ud_from = 0;
  // The row loops, taken from the table once for the whole reduction.
  decltype(row_kernels::combine_float) combine_float = chosen_row_kernels().combine_float;
  decltype(row_kernels::combine_double) combine_double = chosen_row_kernels().combine_double;
  decltype(row_kernels::combine_run) combine_run = chosen_row_kernels().combine_run;
  const double* up_doubles(int up, int from) {
    if (up != ud_row || from < ud_from) {
      const E* b = row(up);
      for (int i = from; i < nc; ++i) ud[i] = static_cast<double>(b[i]);
      ud_row = up;
      ud_from = from;
    }
    return ud;
  }
  work_vector<int> slot;  // per row, its wide row in wides or -1
  work_vector<work_vector<xfloat>> wides;
  work_vector<xfloat> x;  // the new row as an xfloat
  // Once the plain steps are left, per row the exponent of its largest
  // finite magnitude as stored, or kUnknownTop; see run_factors() in
  // floatrun.h. A row not combined since then is taken to be of its
  // pivot's size.
  work_vector<int> tops;
  int top_of(int r, int pivot) {
    if (tops.empty()) tops.assign(static_cast<std::size_t>(nr), kUnknownTop);
    const int t = tops[static_cast<std::size_t>(r)];
    return t == kUnknownTop ? pivot : t;
  }
  void set_top(int r, int t) {
    if (!tops.empty()) tops[static_cast<std::size_t>(r)] = t;
  }

  bool is_wide(int r) const { return !slot.empty() && slot[static_cast<std::size_t>(r)] >= 0; }
  work_vector<xfloat>& wide_row(int r) {
    return wides[static_cast<std::size_t>(slot[static_cast<std::size_t>(r)])];
  }
  xfloat at(int r, int i) {
    if (is_wide(r)) return wide_row(r)[static_cast<std::size_t>(i)];
    return xof(static_cast<double>(row(r)[i]));
  }

  // Whether every element was finite at the start, so that every row stays
  // so (floatrun.h).
  bool finite = false;
  // The last combined row and its lead, where the combination told it: a
  // float row none of whose new elements is odd leads right after the
  // pivot column, which spares the search that reduce() asks for next.
  int known_row = -1, known_lead = 0;
  int lead(int r, int from = 0) {
    if (r == known_row) return known_lead;
    if (!is_wide(r)) return block_rows<E>::lead(r, from);
    const auto& v = wide_row(r);
    for (int i = from; i < nc; ++i)
      if (v[static_cast<std::size_t>(i)].m < 0 || v[static_cast<std::size_t>(i)].m > 0)
        return i + 1;
    return nc + 1;
  }

  bool combine(int up, int low, int ln) {
    // Rows are mostly combined in the order they are stored, so the next
    // one's first elements are fetched while this one is combined.
    if (low + 1 < nr) {
      const E* next = row(low + 1) + ln;
      fetch(next);
      fetch(next + 64 / sizeof(E));
    }
    if (low == ud_row) ud_row = -1;
    known_row = -1;
    if (!is_wide(up) && !is_wide(low) && plain(up, low, ln)) return true;
    scaled = true;
    exact(up, low, ln);
    return true;
  }

  // The plain combination of two stored rows into a; false, with a
  // untouched, when it is not the unbounded exponent's. Float rows are
  // always done here: the double sums are already the unbounded ones.
  bool plain(int up, int low, int ln);
  // Float rows: each row of the run in log combined with up at column ln
  // by plain(), its lead noted.
  void run_float(int up, int ln, pass_log& log);
  float_run run_of(int up, int ln, double (&lead)[kLeadLanes + 1]);
  // The rest of plain() for a row that left the common case at its
  // combination c; its lead where c tells it, else 0.
  int finish(int low, int ln, double r0, const float_combined& c, const double* lead);
  // reduce.h's combine_all(): float rows go through the row loops' run.
  bool combine_all(int up, int ln, pass_log& log) {
    if constexpr (std::is_same_v<E, float>) {
      if (!is_wide(up) && slot.empty()) {
        known_row = -1;
        run_float(up, ln, log);
        return true;
      }
    }
    return combine_each(*this, up, ln, log);
  }
  // Whether the plain double combination of a and b with the factors fn
  // and fn1, in the pivot column and from w_from on (in between a holds it,
  // with no element odd), is the unbounded exponent's after all, element by
  // element.
  bool checked(const E* a, const E* b, int ln, double fn, double fn1, std::size_t w_from) const;
  // Stores the new row low from x (from column ln on) scaled to fit, or as
  // a wide row.
  void keep(int low, int ln);

  // The combination in xfloat, stored by keep(); where a double row loop
  // already stored the elements after ln and in front of w_from (not odd,
  // so the unbounded exponent's own, with factors scaled by 2^sf), those
  // are taken as they are.
  void exact(int up, int low, int ln, std::size_t w_from = 0, int sf = 0) {
    x.resize(static_cast<std::size_t>(nc));
    const xfloat fn = at(up, ln);
    xfloat fn1 = at(low, ln);
    fn1.m = -fn1.m;
    for (int i = ln; i < nc; ++i) {
      const auto k = static_cast<std::size_t>(i);
      x[k] = i > ln && k < w_from ? xnormal(static_cast<double>(row(low)[i]), -sf)
                                  : xround<E>(xadd(xmul(at(low, i), fn), xmul(at(up, i), fn1)));
    }
    keep(low, ln);
  }

  // Row r as stored in E; a wide row keeps its lead (see xstore()).
  void put(int r, E* out) {
    if (is_wide(r))
      xstore(wide_row(r).data(), nc, lead(r) - 1, out);
    else
      std::copy(row(r), row(r) + nc, out);
  }
};

template <class E>
inline void fp_rows<E>::keep(int low, int ln) {
  set_top(low, kUnknownTop);
  // The columns in front of ln are zeros or NaNs, kept as they are.
  for (int i = 0; i < ln; ++i) x[static_cast<std::size_t>(i)] = at(low, i);
  std::int64_t hi = INT64_MIN, lo = INT64_MAX;
  for (const xfloat& y : x) {
    if (!finite_nonzero(y)) continue;
    hi = std::max(hi, y.e);
    lo = std::min(lo, y.e);
  }
  if (hi < lo) hi = lo = 0;
  const int emin = limits::min_exponent - 1, emax = limits::max_exponent - 1;
  if (hi - lo <= emax - emin) {
    // Largest near 1, unless the smallest would fall below the normal range.
    const std::int64_t s = lo - hi >= emin ? -hi : emin - lo;
    E* a = row(low);
    for (int i = 0; i < nc; ++i) a[i] = clean(xto<E>(x[static_cast<std::size_t>(i)], s));
    if (is_wide(low)) slot[static_cast<std::size_t>(low)] = -1;
    return;
  }
  for (xfloat& y : x)
    if (finite_nonzero(y)) y.e -= hi;
  if (slot.empty()) slot.assign(static_cast<std::size_t>(nr), -1);
  if (!is_wide(low)) {
    slot[static_cast<std::size_t>(low)] = static_cast<int>(wides.size());
    wides.emplace_back();
  }
  wide_row(low) = x;
}

// plain() and checked() are specialised for each element type in its own
// file.

// The reduction of a copy of the nrows x ncols rows of src. Wide rows come
// from the heap through work_vector, which ends the process itself when the
// heap runs out; a std::exception from the vectors is taken as that too.
template <class E>
struct fp_reduction {
  fp_reduction(const E* src, int nrows, int ncols)
      : work(src, nrows, ncols),
        // A single row is never combined, so it needs no room for one in
        // double; float rows also keep an upper row there.
        w(nrows > 1 ? area(std::is_same_v<E, float> ? 2 : 1, ncols) : 0, kWorkNoMemory) {
    rows.d = work.rows.get();
    rows.nc = ncols;
    rows.nr = nrows;
    rows.w = w.get();
    if (std::is_same_v<E, float> && nrows > 1) rows.ud = w.get() + ncols;
    if constexpr (std::is_same_v<E, float>)
      rows.finite = all_finite(work.rows.get(), area(nrows, ncols));
    try {
      reduce(rows, nrows, ncols, work.order.get(), &nonzero);
    } catch (const std::exception&) {
      no_memory(kWorkNoMemory);
    }
  }

  step_work<E> work;
  buffer<double> w;
  fp_rows<E> rows;
  int nonzero = 0;  // the rows the reduction leaves nonzero
};

// The reduction, then each row stored in E in its final order.
template <class E>
inline void step_fp(const E* src, E* out, int nrows, int ncols) {
  fp_reduction<E> r(src, nrows, ncols);
  for (int k = 0; k < nrows; ++k)
    r.rows.put(r.work.order[static_cast<std::size_t>(k)], out + area(k, ncols));
}

// canon() of the reduction's rows, in their final order, as xfloat: a
// row's power of two cancels in canon()'s division, so they need not be
// brought into E first.
template <class E>
inline void canon_fp(const E* src, E* out, int nrows, int ncols) {
  fp_reduction<E> r(src, nrows, ncols);
  work_vector<xfloat> v(area(nrows, ncols));
  for (int k = 0; k < nrows; ++k)
    for (int i = 0; i < ncols; ++i)
      v[area(k, ncols) + static_cast<std::size_t>(i)] =
          r.rows.at(r.work.order[static_cast<std::size_t>(k)], i);
  canon_wide(v.data(), out, nrows, ncols);
}

// The number of nonzero rows the reduction leaves, without storing them.
template <class E>
inline int rank_fp(const E* src, int nrows, int ncols) {
  return fp_reduction<E>(src, nrows, ncols).nonzero;
}

}  // namespace
}  // namespace zu::detail

#endif  // ZUMATRIX_ROWS_FP_H
