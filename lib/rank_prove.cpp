// Proving a rank r short of full for the scaled matrix B (scaled.h). Every
// prime whose rank is at most r is a factor of every minor of order r + 1,
// so once their product exceeds Hadamard's bound for those minors, they
// are zero. Where rows far apart in exponent make that bound huge, or the
// dependences are simple, relations are proven instead: with the r pivot
// rows P first, the elimination of [B | I_r-columns] leaves each other row
// i as B_i = sum_k y_k P_k modulo the prime, y read off its last r
// columns. Fractions num_k / den_k reconstructed from those residues give
// the integer vector L = D B_i - sum_k (D num_k / den_k) P_k (D the lcm of
// the den_k), which is zero modulo every prime consistent with them; once
// their product exceeds a bound on |L|, L is zero, so every row lies in the
// span of the r pivot rows and the rank is r.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "detail.h"
#include "modular.h"
#include "scaled.h"

namespace zu::detail {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i64 = std::int64_t;

// num / den with |num| and den at most sqrt(P / 2) and num = den u modulo
// P, by the extended Euclidean algorithm; false where there is none.
bool reconstruct(u64 u, u64 P, i64& num, u64& den) {
  const u64 half = P / 2;
  auto b = static_cast<u64>(std::sqrt(static_cast<double>(half)));
  while (b * b > half) --b;
  while ((b + 1) * (b + 1) <= half) ++b;
  if (u <= b || P - u <= b) {
    num = u <= b ? static_cast<i64>(u) : -static_cast<i64>(P - u);
    den = 1;
    return true;
  }
  auto r0 = static_cast<i64>(P), r1 = static_cast<i64>(u);
  i64 t0 = 0, t1 = 1;
  while (static_cast<u64>(r1) > b) {
    const i64 q = r0 / r1, r2 = r0 - q * r1, t2 = t0 - q * t1;
    r0 = r1;
    r1 = r2;
    t0 = t1;
    t1 = t2;
  }
  const u64 t = t1 < 0 ? static_cast<u64>(-t1) : static_cast<u64>(t1);
  if (t == 0 || t > b || std::gcd(static_cast<u64>(r1), t) != 1) return false;
  num = t1 < 0 ? -r1 : r1;
  den = t;
  return true;
}

i64 residue(i64 v, u32 p) {
  const i64 r = v % static_cast<i64>(p);
  return r < 0 ? r + p : r;
}

// The relations of the rows other than r pivot rows, as residues and as
// fractions reconstructed from the first one or two primes.
class relations {
 public:
  relations(int n, int r, const int* pivots)
      : r_(r), others_(n - r), src_(static_cast<std::size_t>(n)) {
    work_vector<char> pivot(static_cast<std::size_t>(n), 0);
    for (int k = 0; k < r; ++k) {
      src_[static_cast<std::size_t>(k)] = pivots[k];
      pivot[static_cast<std::size_t>(pivots[k])] = 1;
    }
    int at = r;
    for (int i = 0; i < n; ++i)
      if (pivot[static_cast<std::size_t>(i)] == 0) src_[static_cast<std::size_t>(at++)] = i;
    const std::size_t count = static_cast<std::size_t>(others_) * static_cast<std::size_t>(r);
    first_.resize(count);
    num_.resize(count);
    den_.resize(count);
  }
  // B's rows, pivot rows first.
  const int* order() const { return src_.data(); }
  // Takes the relations modulo p read off rows[t] for t in [r, n), the
  // t-th from its original position order[t] (pivot rows [0, r)); false
  // once they cannot prove anything.
  bool take(u64* const* rows, const int* order, int m, u32 p);
  // Whether the primes taken prove every relation, given B's row bits.
  bool proven(const scaling& s) const;

 private:
  std::size_t at(int other, int k) const {
    return static_cast<std::size_t>(other) * static_cast<std::size_t>(r_) +
           static_cast<std::size_t>(k);
  }

  int r_, others_;
  work_vector<int> src_;
  work_vector<u32> first_;
  work_vector<i64> num_;
  work_vector<u64> den_;
  u32 p1_ = 0;
  int primes_ = 0;
  bool candidates_ = false;
  double bits_ = 0;
};

// The first prime's residues are kept, and fractions tried from them; the
// second either agrees with those fractions or, with the first, gives new
// ones by the Chinese remainder theorem; every further prime must agree.
bool relations::take(u64* const* rows, const int* order, int m, u32 p) {
  const auto y = [&](int t, int k) {
    const u64 z = rows[t][m + k];
    return z == 0 ? u64{0} : p - z;
  };
  const int n = r_ + others_;
  if (primes_ == 0) {
    p1_ = p;
    candidates_ = true;
    for (int t = r_; t < n; ++t)
      for (int k = 0; k < r_; ++k) {
        const std::size_t e = at(order[t] - r_, k);
        first_[e] = static_cast<u32>(y(t, k));
        candidates_ = candidates_ && reconstruct(first_[e], p, num_[e], den_[e]);
      }
  } else {
    bool agree = candidates_;
    for (int t = r_; t < n && agree; ++t)
      for (int k = 0; k < r_ && agree; ++k) {
        const std::size_t e = at(order[t] - r_, k);
        agree = static_cast<u64>(residue(num_[e], p)) == den_[e] % p * y(t, k) % p;
      }
    if (!agree) {
      if (primes_ > 1) return false;
      const u64 inv = inverse_mod(p1_ % p, p), P = u64{p1_} * p;
      for (int t = r_; t < n; ++t)
        for (int k = 0; k < r_; ++k) {
          const std::size_t e = at(order[t] - r_, k);
          const u64 y1 = first_[e], x = y1 + p1_ * ((y(t, k) + p - y1 % p) % p * inv % p);
          if (!reconstruct(x, P, num_[e], den_[e])) return false;
        }
      candidates_ = true;
    }
  }
  ++primes_;
  bits_ += std::log2(static_cast<double>(p)) - 1e-9;
  return true;
}

// |L| is below (r + 1) 2^b, b the largest of bits(D) + row_bits[i] and,
// over the pivot rows k, bits(D) + bits(num_k) - bits(den_k) + 1 +
// row_bits[P_k]; a D beyond 2^62 proves nothing.
bool relations::proven(const scaling& s) const {
  if (!candidates_) return false;
  const int spread = bit_length(static_cast<u64>(r_) + 1);
  for (int q = 0; q < others_; ++q) {
    u64 d = 1;
    for (int k = 0; k < r_ && d != 0; ++k) {
      const u64 g = d / std::gcd(d, den_[at(q, k)]);
      d = g > (u64{1} << 62) / den_[at(q, k)] ? 0 : g * den_[at(q, k)];
    }
    if (d == 0) return false;
    const int dbits = bit_length(d);
    const int own = src_[static_cast<std::size_t>(r_) + static_cast<std::size_t>(q)];
    int b = dbits + s.row_bits[static_cast<std::size_t>(own)];
    for (int k = 0; k < r_; ++k) {
      const i64 v = num_[at(q, k)];
      if (v == 0) continue;
      const u64 mag = v < 0 ? static_cast<u64>(-v) : static_cast<u64>(v);
      b = std::max(b, dbits + bit_length(mag) - bit_length(den_[at(q, k)]) + 1 +
                          s.row_bits[static_cast<std::size_t>(src_[static_cast<std::size_t>(k)])]);
    }
    if (static_cast<double>(b + spread) >= bits_) return false;
  }
  return true;
}

// A rank proven, or a greater one found modulo a prime.
struct outcome {
  int rank;
  bool proven;
};

// Primes below p, each taken for relations while they may still prove
// `rank` (the elimination then running over `rank` columns more), and every
// one towards Hadamard's bound; a greater rank modulo one of them ends the
// round with its pivot rows in `best`.
template <class E>
outcome round(const E* d, int n, int m, const scaling& s, int rank, work_vector<int>& best, u32& p,
              double& covered, const hadamard& h) {
  const int_kernels& k = int_kernels_active();
  work_vector<int> order(static_cast<std::size_t>(n));
  const auto eliminate_next = [&](mod_rows& w, const int* src, int extra) {
    p = prime_below(p);
    const pow2_table t(s.low, s.high, p);
    u64** rows = w.reset();
    fill(d, n, m, src, &s, t, rows, extra, k);
    for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
    const int r = eliminate(rows, n, m, w, t.mod, k, order.data());
    covered += std::log2(static_cast<double>(p)) - 1e-9;
    if (r > rank) {
      best.resize(static_cast<std::size_t>(r));
      for (std::size_t i = 0; i < best.size(); ++i)
        best[i] = src != nullptr ? src[order[i]] : order[i];
    }
    return r;
  };
  {
    relations rel(n, rank, best.data());
    mod_rows w(n, m + rank);
    for (bool related = true; related;) {
      const int r = eliminate_next(w, rel.order(), rank);
      if (r > rank) return {r, r == s.cap};
      if (covered > h(rank + 1)) return {rank, true};
      if (r < rank ||
          !std::all_of(order.begin(), order.begin() + rank, [&](int q) { return q < rank; }))
        continue;
      related = rel.take(w.current(), order.data(), m, p);
      if (related && rel.proven(s)) return {rank, true};
    }
  }
  mod_rows w(n, m);
  for (;;) {
    const int r = eliminate_next(w, nullptr, 0);
    if (r > rank) return {r, r == s.cap};
    if (covered > h(rank + 1)) return {rank, true};
  }
}

}  // namespace

template <class E>
int prove_rank(const E* d, int n, int m, const scaling& s, int rank, const int* pivots, u32 prime) {
  const hadamard h(d, n, m, s);
  double covered = std::log2(static_cast<double>(prime)) - 1e-9;
  if (covered > h(rank + 1)) return rank;
  work_vector<int> best(pivots, pivots + rank);
  for (outcome o{rank, false};; o = round(d, n, m, s, o.rank, best, prime, covered, h))
    if (o.proven) return o.rank;
}

template int prove_rank(const float*, int, int, const scaling&, int, const int*, u32);
template int prove_rank(const double*, int, int, const scaling&, int, const int*, u32);

}  // namespace zu::detail
