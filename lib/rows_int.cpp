// The int row policies of the reduction (the contract is in reduce.h): rows
// of int while they fit, and rows of wide integers for the matrices whose
// rows outgrow int even after the division by their common divisor.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// A row of wide integers: element i has |len[i]| limbs from at(i), room
// for `room` of them, and the sign of len[i].
struct wide_row {
  int room = 0;
  work_vector<limb> limbs;
  work_vector<int> len;
  limb* at(int i) { return limbs.data() + area(i, room); }
  const limb* at(int i) const { return limbs.data() + area(i, room); }
  // Makes room for n elements of `r` limbs each, all zero.
  void reset(int n, int r) {
    room = r;
    if (limbs.size() < area(n, r)) limbs.resize(area(n, r));
    len.assign(static_cast<std::size_t>(n), 0);
  }
};

bool fits_int(const limb* a, int len) {
  if (len == 0) return true;
  if (len != 1 && len != -1) return false;
  return a[0] <= (len < 0 ? limb{0x80000000u} : limb{0x7fffffffu});
}

// int rows held exactly at any size, for the matrices whose rows outgrow
// int even after the division by their common divisor. The rule for a new
// row is that of int_rows, so every row that fits in int comes out the
// same; the rest are only brought into int at the end. The new row is
// formed in a spare row, which then trades places with the old one, so
// the limbs are allocated only while rows grow.
struct wide_rows {
  work_vector<wide_row> rows;
  int nc = 0;
  wide_row spare, quotients;
  work_vector<limb> common, narrower, cofactor, w1, w2;
  divisor dv;

  int lead(int r, int from) {
    const work_vector<int>& len = rows[static_cast<std::size_t>(r)].len;
    for (int i = from; i < nc; ++i)
      if (len[static_cast<std::size_t>(i)] != 0) return i + 1;
    return nc + 1;
  }

  bool combine(int up, int low, int ln) {
    wide_row& a = rows[static_cast<std::size_t>(low)];
    const wide_row& b = rows[static_cast<std::size_t>(up)];
    const auto at = [](const wide_row& w, int i) { return w.len[static_cast<std::size_t>(i)]; };
    // The multipliers stay in place: the new row is formed in the spare one.
    const int lf = at(b, ln), lg = -at(a, ln);
    const limb* f = b.at(ln);
    const limb* g = a.at(ln);
    int room = 0;
    for (int i = ln; i < nc; ++i)
      room = std::max({room, std::abs(at(a, i)) + std::abs(lf), std::abs(at(b, i)) + std::abs(lg)});
    ++room;
    spare.reset(nc, room);
    bool fit = true;
    for (int i = ln; i < nc; ++i) {
      const int l =
          combination(a.at(i), at(a, i), f, lf, b.at(i), at(b, i), g, lg, spare.at(i), room);
      spare.len[static_cast<std::size_t>(i)] = l;
      fit = fit && fits_int(spare.at(i), l);
    }
    if (!fit) divide_by_gcd(ln);
    std::swap(a, spare);
    return true;
  }

  // Divides the spare row, not all zero from `from` on, by the gcd of its
  // elements. The gcd of the two shortest is usually the answer already
  // (the rows carry a large common factor from the combinations before),
  // so the others are tried by exact division, and where one fails the
  // gcd narrows and the quotients made so far are multiplied by the
  // factor it lost, rather than made again.
  void divide_by_gcd(int from) {
    const std::size_t room = static_cast<std::size_t>(spare.room) + 2;
    for (work_vector<limb>* v : {&common, &narrower, &cofactor, &w1, &w2})
      if (v->size() < room) v->resize(room);
    const auto len = [&](int i) { return std::abs(spare.len[static_cast<std::size_t>(i)]); };
    int s1 = -1, s2 = -1;
    std::size_t b1 = 0, b2 = 0;
    for (int i = from; i < nc; ++i) {
      if (len(i) == 0) continue;
      const std::size_t bi = bits(spare.at(i), len(i));
      if (s1 < 0 || bi < b1) {
        s2 = s1;
        b2 = b1;
        s1 = i;
        b1 = bi;
      } else if (s2 < 0 || bi < b2) {
        s2 = i;
        b2 = bi;
      }
    }
    int nc1 = len(s1);
    if (s2 < 0)
      std::copy(spare.at(s1), spare.at(s1) + nc1, common.data());
    else
      nc1 = gcd(spare.at(s1), nc1, spare.at(s2), len(s2), common.data(), w1.data(), w2.data());
    const auto is_one = [](const work_vector<limb>& v, int n) { return n == 1 && v[0] == 1; };
    if (is_one(common, nc1)) return;
    quotients.reset(nc, spare.room);
    dv.set(common.data(), nc1);
    for (int i = from; i < nc; ++i) {
      const int l = spare.len[static_cast<std::size_t>(i)];
      if (l == 0) continue;
      int nq = 0;
      if (divide(spare.at(i), len(i), dv, quotients.at(i), nq)) {
        quotients.len[static_cast<std::size_t>(i)] = l < 0 ? -nq : nq;
        continue;
      }
      const int nn =
          gcd(common.data(), nc1, spare.at(i), len(i), narrower.data(), w1.data(), w2.data());
      if (is_one(narrower, nn)) return;
      dv.set(narrower.data(), nn);
      int nh = 0;
      divide(common.data(), nc1, dv, cofactor.data(), nh);
      std::copy(narrower.data(), narrower.data() + nn, common.data());
      nc1 = nn;
      for (int j = from; j < i; ++j) {
        const int lq = quotients.len[static_cast<std::size_t>(j)];
        if (lq == 0) continue;
        const int m = multiply(quotients.at(j), std::abs(lq), cofactor.data(), nh, w1.data());
        std::copy(w1.data(), w1.data() + m, quotients.at(j));
        quotients.len[static_cast<std::size_t>(j)] = lq < 0 ? -m : m;
      }
      --i;  // element i again, by the narrower gcd
    }
    std::swap(spare, quotients);
  }
};

// Brings a row of wide_rows into int: exactly when it fits, else shifted
// right until its largest element fits, a nonzero element never becoming
// zero, so that the row keeps its lead and its place in the rank.
void store_row(const wide_row& a, int* out, int nc) {
  std::size_t top = 0;
  bool fit = true;
  for (int i = 0; i < nc; ++i) {
    const int l = a.len[static_cast<std::size_t>(i)];
    top = std::max(top, bits(a.at(i), std::abs(l)));
    fit = fit && fits_int(a.at(i), l);
  }
  const std::size_t s = fit ? 0 : top - 31, q = s / 64, b = s % 64;
  for (int i = 0; i < nc; ++i) {
    const int l = a.len[static_cast<std::size_t>(i)];
    const auto n = static_cast<std::size_t>(std::abs(l));
    limb v = 0;
    if (q < n) {
      v = a.at(i)[q] >> b;
      if (b != 0 && q + 1 < n) v |= a.at(i)[q + 1] << (64 - b);
    }
    if (l != 0 && v == 0) v = 1;
    const auto m = static_cast<std::int64_t>(v);
    out[i] = static_cast<int>(l < 0 ? -m : m);
  }
}

// int rows until a combination outgrows them, then wide_rows from that
// combination on. The rows before it are those wide_rows would have made
// (the rule for a new row is the same), so the reduction goes on where it
// stands rather than starting again.
struct int_then_wide {
  int_rows small;
  wide_rows big;
  int nrows = 0;
  bool wide = false;

  int lead(int r, int from) { return wide ? big.lead(r, from) : small.lead(r, from); }

  bool combine(int up, int low, int ln) {
    if (!wide) {
      if (small.combine(up, low, ln)) return true;
      widen();
    }
    return big.combine(up, low, ln);
  }

  // The int rows as they stand, as wide rows.
  void widen() {
    const int nc = small.nc;
    big.nc = nc;
    big.rows.resize(static_cast<std::size_t>(nrows));
    for (int r = 0; r < nrows; ++r) {
      wide_row& w = big.rows[static_cast<std::size_t>(r)];
      w.reset(nc, 1);
      const int* a = small.row(r);
      for (int i = 0; i < nc; ++i) {
        const std::int64_t v = a[i];
        w.at(i)[0] = static_cast<limb>(v < 0 ? -v : v);
        w.len[static_cast<std::size_t>(i)] = v < 0 ? -1 : v > 0 ? 1 : 0;
      }
    }
    wide = true;
  }
};

}  // namespace

// The wide limbs come from the heap through work_vector, which ends the
// process itself when it runs out; a std::exception from the vectors is
// taken as that too.
void step_rows(const int* src, int* out, int nrows, int ncols) {
  step_work<int> work(src, nrows, ncols);
  try {
    int_then_wide rows;
    rows.small.d = work.rows.get();
    rows.small.nc = ncols;
    rows.nrows = nrows;
    reduce(rows, nrows, ncols, work.order.get());
    if (!rows.wide) {
      work.write(out);
      return;
    }
    for (int n = 0; n < nrows; ++n)
      store_row(rows.big.rows[static_cast<std::size_t>(work.order[static_cast<std::size_t>(n)])],
                out + area(n, ncols), ncols);
  } catch (const std::exception&) {
    no_memory(kWorkNoMemory);
  }
}

}  // namespace zu::detail
