// Internal: a float or double matrix A as the matrix of integers B whose
// rows and columns are A's scaled by powers of two, and B's residues
// modulo a word prime; what the exact rank works on.

#ifndef ZUMATRIX_SCALED_H
#define ZUMATRIX_SCALED_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "detail.h"
#include "intops.h"

namespace zu::detail {

// The fields of an IEEE binary format.
template <class E>
struct fp_bits;
template <>
struct fp_bits<double> {
  using word = std::uint64_t;
  static constexpr int kFieldMax = 0x7ff, kFracBits = 52, kSubnormalExp = -1074;
  static constexpr word kFracMask = (word{1} << kFracBits) - 1, kSignMask = word{1} << 63;
};
template <>
struct fp_bits<float> {
  using word = std::uint32_t;
  static constexpr int kFieldMax = 0xff, kFracBits = 23, kSubnormalExp = -149;
  static constexpr word kFracMask = (word{1} << kFracBits) - 1, kSignMask = word{1} << 31;
};

template <class E>
typename fp_bits<E>::word bits_of(E x) {
  typename fp_bits<E>::word u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// The exponent field of the bits u of an E.
template <class E>
int field_of(typename fp_bits<E>::word u) {
  return static_cast<int>((u >> fp_bits<E>::kFracBits) &
                          static_cast<unsigned>(fp_bits<E>::kFieldMax));
}

// The significand of the bits u of an E whose exponent field is f, with the
// hidden bit where f says there is one.
template <class E>
std::uint64_t significand(typename fp_bits<E>::word u, int f) {
  return (u & fp_bits<E>::kFracMask) | (f != 0 ? std::uint64_t{1} << fp_bits<E>::kFracBits : 0);
}

// The exponent of the last bit of an element whose exponent field is f.
template <class E>
constexpr int exponent_of_field(int f) {
  return f == 0 ? fp_bits<E>::kSubnormalExp : f - 1 + fp_bits<E>::kSubnormalExp;
}

// A finite element as (-1)^neg mant 2^exp, mant its significand with the
// hidden bit (not made odd); mant is 0 for an element that is_zero() (a
// NaN, +0 or -0).
struct part {
  std::uint64_t mant;
  int exp;
  bool neg;
};

template <class E>
part split(E x) {
  using T = fp_bits<E>;
  if (is_zero(x)) return {0, 0, false};
  const auto u = bits_of(x);
  const int f = field_of<E>(u);
  return {significand<E>(u, f), exponent_of_field<E>(f), (u & T::kSignMask) != 0};
}

inline int bit_length(std::uint64_t x) { return x == 0 ? 0 : 64 - __builtin_clzll(x); }
inline int trailing_zeros(std::uint64_t x) { return __builtin_ctzll(x); }

// The powers of two by which B's rows and columns are A's: row i of B is
// row i of A times 2^-row_shift[i], then column j times 2^-col_shift[j],
// each as small as keeps B integer. Every nonzero |B(i, j)| is below
// 2^row_bits[i] and 2^col_bits[j]; the exponents of B's elements, A's
// significands times 2^shift(), lie in [low, high].
struct scaling {
  work_vector<int> row_shift, col_shift, row_bits, col_bits;
  // The smaller of the numbers of nonzero rows and nonzero columns.
  int cap = 0;
  int low = 0, high = 0;

  template <class E>
  scaling(const E* d, int n, int m);
  int shift(int exp, int i, int j) const {
    return exp - row_shift[static_cast<std::size_t>(i)] - col_shift[static_cast<std::size_t>(j)];
  }
};

// Hadamard's bound in bits for B's minors of order k: the sum of the k
// largest log2 norms of B's rows, or of its columns, whichever is smaller,
// with a bit to spare for the rounding of the sums and logarithms.
class hadamard {
 public:
  template <class E>
  hadamard(const E* d, int n, int m, const scaling& s);
  double operator()(int k) const;

 private:
  work_vector<double> rows_, cols_;
};

// 2^e modulo p for e in [low, high], each also times 2^26 for significands
// split into two halves.
struct pow2_table {
  modulus mod;
  int low;
  work_vector<std::uint64_t> lo, hi;
  pow2_table(int low, int high, std::uint32_t p);
};

// Writes B's residues modulo t.mod.p into the n rows at rows, on several
// threads where they are many: row r is B's row src[r] (row r where src is
// null), scaled as s says (unscaled where s is null), followed by `extra`
// columns that are 1 where the column's number is r and 0 elsewhere.
template <class E>
void fill(const E* d, int n, int m, const int* src, const scaling* s, const pow2_table& t,
          std::uint64_t* const* rows, int extra, const int_kernels& k);

// The rank of B, given that its elimination modulo `prime`, the first of
// the primes below kPrimeTop, found `rank` (short of s.cap) with pivot rows
// pivots[0, rank).
template <class E>
int prove_rank(const E* d, int n, int m, const scaling& s, int rank, const int* pivots,
               std::uint32_t prime);

}  // namespace zu::detail

#endif  // ZUMATRIX_SCALED_H
