// Internal: the passes of the row reduction behind step(), canon(), rank()
// and inv(), and the contract of the row policies they run on.

#ifndef ZUMATRIX_REDUCE_H
#define ZUMATRIX_REDUCE_H

#include <algorithm>
#include <type_traits>
#include <utility>

#include "detail.h"

namespace zu::detail {

// The row policies. reduce() sees the rows only through a policy, which
// holds them and decides how a combination is formed and stored. Rows are
// numbered from 0. reduce() relies on these two members, and on
// combine_all() where a policy has it (see has_combine_all below):
//
//   int lead(int r, int from)
//     The lead of row r, counted from 1: the column of its first nonzero
//     element (quirk 1 of zumatrix.h), or ncols + 1 for a zero row. The
//     caller promises that the elements in front of column `from`, counted
//     from 0, are zero, so the search may start there.
//   bool combine(int up, int low, int col)
//     Replaces row `low` by low * up[col] - up * low[col], or by a multiple
//     of that row with the same zeros, where both rows have their lead at
//     column `col`, counted from 0 (their common lead less one). Elements in
//     front of `col` are zero in both and left alone; the new row is zero
//     at `col` too. False when the policy cannot hold the new row: the
//     reduction then stops without a result.
//
// The floating-point policy also keeps `bool scaled`, false at the start
// and set once a combination left the plain steps (its plain form would
// have left the range), from when on rows are rescaled freely.

// Rows kept in a row-major block of the element type.
template <class E>
struct block_rows {
  E* d;
  int nc;
  E* row(int r) { return d + area(r, nc); }
  // The lead of row r as the policies give it, without a range test.
  int lead(int r, int from = 0) {
    const E* a = row(r);
    for (int i = from; i < nc; ++i)
      if (!is_zero(a[i])) return i + 1;
    return nc + 1;
  }
};

// The rows in order of lead, as one list per lead: head(l) is the first
// row of lead l (1 .. zero, where zero = ncols + 1 holds the zero rows) or
// -1, next(r) the row after r in its list or -1, lead(r) the lead of row r.
class lead_lists {
 public:
  lead_lists(int nrows, int zero_rows)
      : zero(zero_rows),
        lead_at_(static_cast<std::size_t>(zero_rows) + 1),
        next_at_(lead_at_ + static_cast<std::size_t>(nrows)),
        block_(next_at_ + static_cast<std::size_t>(nrows), kWorkNoMemory) {
    for (int l = 0; l <= zero; ++l) block_[static_cast<std::size_t>(l)] = -1;
  }

  int head(int l) const { return block_[static_cast<std::size_t>(l)]; }
  int lead(int r) const { return block_[lead_at_ + static_cast<std::size_t>(r)]; }
  int next(int r) const { return block_[next_at_ + static_cast<std::size_t>(r)]; }

  // Puts row r, of lead l, at the front of its list.
  void push_front(int r, int l) {
    lead_of(r) = l;
    next_of(r) = head(l);
    head_of(l) = r;
  }
  // Takes row r out of its list, where it is the first or the second.
  void unlink(int r) {
    const int l = lead(r);
    if (head(l) == r)
      head_of(l) = next(r);
    else
      next_of(head(l)) = next(r);
  }
  // push_front() of rows[0], rows[1], ... in turn, each of lead leads[k]:
  // where rows of one lead follow each other, the list's head is kept in
  // a register until the lead changes, rather than stored and loaded back.
  void push_fronts(const int* rows, const int* leads, int count) {
    int l = -1, h = -1;
    for (int k = 0; k < count; ++k) {
      const int r = rows[k];
      if (leads[k] != l) {
        if (l >= 0) head_of(l) = h;
        l = leads[k];
        h = head(l);
      }
      lead_of(r) = l;
      next_of(r) = h;
      h = r;
    }
    if (l >= 0) head_of(l) = h;
  }
  // Takes the rows between r and s out of their list, where s follows r.
  void cut(int r, int s) { next_of(r) = s; }
  // Whether the list of lead l holds two rows or more.
  bool crowded(int l) const { return head(l) >= 0 && next(head(l)) >= 0; }
  // Writes the rows to order, list after list.
  void write_order(int* order) const {
    int n = 0;
    for (int l = 1; l <= zero; ++l)
      for (int r = head(l); r >= 0; r = next(r)) order[n++] = r;
  }

  const int zero;

 private:
  int& head_of(int l) { return block_[static_cast<std::size_t>(l)]; }
  int& lead_of(int r) { return block_[lead_at_ + static_cast<std::size_t>(r)]; }
  int& next_of(int r) { return block_[next_at_ + static_cast<std::size_t>(r)]; }

  const std::size_t lead_at_, next_at_;  // where lead() and next() start in block_
  buffer<int> block_;
};

// The rows one pass combined, in order, with their new leads; and the rows
// the last run combined, for gather().
class pass_log {
 public:
  explicit pass_log(int nrows)
      : nrows_(static_cast<std::size_t>(nrows)), block_(3 * nrows_, kWorkNoMemory) {}

  int count() const { return count_; }
  int row(int k) const { return block_[static_cast<std::size_t>(k)]; }
  int lead(int k) const { return block_[nrows_ + static_cast<std::size_t>(k)]; }

  void clear() { count_ = 0; }
  // The rows noted, as an array, and room for their leads.
  const int* rows() const { return block_.get(); }
  int* leads() { return block_.get() + nrows_; }
  void set_lead(int k, int l) { block_[nrows_ + static_cast<std::size_t>(k)] = l; }
  // Notes that row r was combined and now has lead l.
  void note(int r, int l) {
    block_[static_cast<std::size_t>(count_)] = r;
    block_[nrows_ + static_cast<std::size_t>(count_)] = l;
    ++count_;
  }

  // Notes the rows of up's list after it but the last, in order, with lead
  // 0, and returns the last. Walking a list is a chain of loads, one a row;
  // but the rows a run put at the front of a list come back in the next
  // run in reverse, bar its last row (the pass that follows a run takes
  // that one further and puts the list's last row in front of the rest).
  // So where up's next is one of the last run's last two rows, the walk
  // takes the rows from the last run's array and only checks each link,
  // loads that do not wait for one another.
  int gather(const lead_lists& ls, int up) {
    clear();
    int r = ls.next(up);
    int j = runs_ >= 2 && ran(runs_ - 2) == r   ? runs_ - 2
            : runs_ >= 1 && ran(runs_ - 1) == r ? runs_ - 1
                                                : -1;
    if (j >= 0) {
      for (; j > 0 && ls.next(ran(j)) == ran(j - 1); --j) note(ran(j), 0);
      r = ran(j);
    }
    for (int s = ls.next(r); s >= 0; s = ls.next(r)) {
      note(r, 0);
      r = s;
    }
    return r;
  }
  // Keeps the rows noted, a run's, for the next gather().
  void keep_run() {
    std::copy(block_.get(), block_.get() + count_, block_.get() + 2 * nrows_);
    runs_ = count_;
  }

 private:
  int ran(int k) const { return block_[2 * nrows_ + static_cast<std::size_t>(k)]; }

  const std::size_t nrows_;
  buffer<int> block_;
  int count_ = 0;
  int runs_ = 0;  // the rows the last run combined
};

// The rows sorted stably by lead: each goes to the list of its lead, the
// last row first, so that every list holds its rows in their order.
template <class Rows>
void bucket(Rows& rows, int nrows, lead_lists& ls) {
  for (int r = nrows - 1; r >= 0; --r) ls.push_front(r, rows.lead(r, 0));
}

// One pass, from the list `first` on (the first with two rows, in front of
// which nothing changes): the rows sorted by lead, each row that shares its
// lead with the one above it is combined with that one, until the order
// breaks, which happens at the latest after the first combination in a list
// with a row still behind it. The positions are those of the sorted order at
// the start of the pass, as the lists are; the combined rows are noted in
// log, each with its new lead. False when a combination fails.
template <class Rows>
bool pass(Rows& rows, const lead_lists& ls, int first, pass_log& log) {
  log.clear();
  int up = -1, lu = 0;  // the row above the current position, its lead
  // Row `low` combined with the one above it, which it then is itself.
  auto combine = [&](int low) {
    const int ln = ls.lead(low);
    if (!rows.combine(up, low, ln - 1)) return false;
    up = low;
    lu = rows.lead(low, ln);
    log.note(low, lu);
    return true;
  };
  for (int l = first; l <= ls.zero;) {
    const int x = ls.head(l);
    if (lu > l) break;  // the row above now leads further right
    if (lu == l && l != ls.zero) {
      // The row above was combined into lead l: x, first of lead l, follows.
      if (!combine(x)) return false;
      if (ls.next(x) >= 0) break;  // lu > l from here
    } else {
      // x starts the run of lead l; the row after it in the list follows.
      up = x;
      lu = l;
      const int y = ls.next(x);
      if (l == ls.zero) break;  // zero rows only from here
      if (y >= 0) {
        if (!combine(y)) return false;
        if (ls.next(y) >= 0) break;
      }
    }
    do ++l;
    while (l <= ls.zero && ls.head(l) < 0);
  }
  return true;
}

// After a pass: at most one row of each list changed, its first or its
// second, and a combined row goes to the front of the list of its new lead
// (the rows already there stood after it), the rows of one pass keeping
// their order; so the lists take them in reverse, each at its front.
inline void relink(lead_lists& ls, const pass_log& log) {
  for (int k = 0; k < log.count(); ++k) ls.unlink(log.row(k));
  for (int k = log.count() - 1; k >= 0; --k) ls.push_front(log.row(k), log.lead(k));
}

// Whether a policy combines the rows of a run in one call:
//   bool combine_all(int up, int col, pass_log& log)
// combines each row log.row(k) with up as combine() would and notes its
// new lead with log.set_lead(k, ...), or returns false as combine() does.
template <class Rows, class = void>
struct has_combine_all : std::false_type {};
template <class Rows>
struct has_combine_all<
    Rows, std::void_t<decltype(std::declval<Rows&>().combine_all(0, 0, std::declval<pass_log&>()))>>
    : std::true_type {};

// While the list `first` holds three rows or more, a pass combines its
// second row with its first and stops there, and the next pass starts at
// the same list: the first row is combined with each of the others but the
// last, in their order, and only then does a pass go further. Those passes
// are made here at once, each row's relinking as its pass would have done
// it; the combinations read nothing the lists hold, so the rows come out
// the same, while the pass machinery and its branches are paid once a run.
// The run's rows combined one at a time, as combine_all() would: the
// policies without one, and those that keep it for some rows only.
template <class Rows>
bool combine_each(Rows& rows, int up, int col, pass_log& log) {
  for (int k = 0; k < log.count(); ++k) {
    if (!rows.combine(up, log.row(k), col)) return false;
    log.set_lead(k, rows.lead(log.row(k), col + 1));
  }
  return true;
}

template <class Rows>
bool run(Rows& rows, lead_lists& ls, int first, pass_log& log) {
  const int up = ls.head(first);
  const int last = log.gather(ls, up);
  if constexpr (has_combine_all<Rows>::value) {
    if (!rows.combine_all(up, first - 1, log)) return false;
  } else if (!combine_each(rows, up, first - 1, log)) {
    return false;
  }
  // Each pass would take its row out of the list, where it follows up, and
  // put it at the front of the list of its new lead, which lies further on.
  ls.cut(up, last);
  ls.push_fronts(log.rows(), log.leads(), log.count());
  log.keep_run();
  return true;
}

// The row reduction: passes that each sort the rows stably by lead and then
// combine every row with the one above it while they share a lead, until
// the order breaks, repeated while two rows share a lead. A pass leaves the
// rows in front of its first two equal leads alone and raises the lead of
// every row it combines, so the sorted order is kept in lists by lead
// instead of being sorted again. On return order[k] is the row that goes to
// position k, and *nonzero (where given) the number of rows that are not
// zero; false when `rows` cannot hold a combination (order then holds no
// result).
template <class Rows>
bool reduce(Rows& rows, int nrows, int ncols, int* order, int* nonzero = nullptr) {
  if (nrows < 2) {
    for (int k = 0; k < nrows; ++k) order[k] = k;
    if (nonzero != nullptr) *nonzero = nrows == 1 && rows.lead(0, 0) <= ncols ? 1 : 0;
    return true;
  }
  lead_lists ls(nrows, ncols + 1);
  pass_log log(nrows);
  bucket(rows, nrows, ls);
  for (int first = 1;;) {
    while (first < ls.zero && !ls.crowded(first)) ++first;
    if (first >= ls.zero) break;
    if (!run(rows, ls, first, log)) return false;
    if (!pass(rows, ls, first, log)) return false;
    relink(ls, log);
  }
  ls.write_order(order);
  if (nonzero != nullptr) {
    *nonzero = nrows;
    for (int r = ls.head(ls.zero); r >= 0; r = ls.next(r)) --*nonzero;
  }
  return true;
}

// What step() reduces: a copy of the rows, and the order the reduction
// leaves them in.
template <class E>
struct step_work {
  // A copy of the n x m rows of src.
  step_work(const E* src, int n, int m)
      : rows(area(n, m), kMatrixNoMemory),
        order(static_cast<std::size_t>(n), kWorkNoMemory),
        nrows(n),
        ncols(m) {
    std::copy(src, src + area(n, m), rows.get());
  }
  // Writes the reduced rows to out in the order of the reduction.
  void write(E* out) const {
    for (int k = 0; k < nrows; ++k) {
      const E* r = rows.get() + area(order[static_cast<std::size_t>(k)], ncols);
      std::copy(r, r + ncols, out + area(k, ncols));
    }
  }

  buffer<E> rows;
  buffer<int> order;
  const int nrows;
  const int ncols;
};

// step() of the nrows x ncols rows of src (nrows > 0), written to out.
void step_rows(const int* src, int* out, int nrows, int ncols);
void step_rows(const float* src, float* out, int nrows, int ncols);
void step_rows(const double* src, double* out, int nrows, int ncols);

// The number of nonzero rows of step() of the nrows x ncols rows of src
// (nrows > 0), without forming them.
int rank_rows(const float* src, int nrows, int ncols);
int rank_rows(const double* src, int nrows, int ncols);

// canon() of the nrows x ncols rows of src (nrows > 0), written to out:
// the canonical form of the reduction's rows with an unbounded exponent,
// rounded into the element type at the end.
void canon_rows(const float* src, float* out, int nrows, int ncols);
void canon_rows(const double* src, double* out, int nrows, int ncols);

// int's canon() after step(), in place on a row-major stepped block: each pivot
// row divided by its pivot, then the elements above each pivot cleared.
template <class E>
void canon_rows(E* d, int nrows, int ncols);

}  // namespace zu::detail

#endif  // ZUMATRIX_REDUCE_H
