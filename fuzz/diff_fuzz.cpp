// Fuzzed matrices through the library and through the literal model of the
// tests: where the literal steps stay within range, every result and every
// message must be the same, bit for bit. Float and double also go through
// the unbounded-exponent model (MPFR) on every input: as many non-zero rows
// and the same leads, a stepped form, the same stepped rows up to a power of
// two where they fit the type, and the same canonical form bit for bit; and
// against exact arithmetic (GMP): the rank and the verdicts that follow it,
// and the determinant of small integers rounded once. Every square matrix
// with finite elements also has its inverse (float, double) and its
// solutions for right sides read after it compared with the exact ones,
// rounded once (int: truncated and saturated).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>

#include "../tests/integral.h"
#include "../tests/oracle.h"
#include "../tests/rational.h"
#include "../tests/reference.h"
#include "../tests/unbounded.h"
#include "zumatrix.h"

namespace {

using zu::Matrix;
using zu::Vector;

// Reads the fuzzer's bytes one element at a time; zeros once they run out.
struct Bytes {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

// Small integers mostly, so that rows share leads and zeros, and whole bit
// patterns now and then (-0, NaN, infinities, subnormals); for float and
// double also powers of two at the edges of the range, whose products round
// to the least normal number or are exactly subnormal, and whose pivots'
// reciprocals overflow.
template <class E>
E element(Bytes& in) {
  const std::uint8_t b = in.byte();
  if (b < 0xc0) return static_cast<E>(static_cast<int>(b % 11) - 5);
  if constexpr (!std::is_same_v<E, int>) {
    if (b < 0xf0) {
      using lim = std::numeric_limits<E>;
      const std::uint8_t c = in.byte();
      // A mantissa of a few bits, or all ones, which products round up.
      const double f = c & 0x80 ? 2 - std::ldexp(1.0, 1 - lim::digits) : 1 + (c & 0x7) / 8.0;
      const int bases[] = {
          lim::min_exponent - 1, (lim::min_exponent - 1) / 2,    0, (lim::max_exponent - 1) / 2,
          lim::max_exponent - 1, lim::min_exponent - lim::digits};
      const int e = bases[(b - 0xc0) % 6] + static_cast<int>((c >> 3) & 0xf) - 8;
      return static_cast<E>((c & 0x40 ? -1 : 1) * std::ldexp(f, e));
    }
  }
  if (b < 0xf0) return static_cast<E>(static_cast<int>(b % 11) - 5);
  if constexpr (std::is_same_v<E, int>) {
    std::uint32_t u = 0;
    for (int k = 0; k < 4; ++k) u = u << 8 | in.byte();
    return static_cast<int>(u);
  } else {
    unsigned char raw[sizeof(E)];
    for (auto& c : raw) c = in.byte();
    E x;
    std::memcpy(&x, raw, sizeof x);
    return x;
  }
}

// The same bits, except that any two NaNs match: which operand's payload
// and sign a NaN result carries is not fixed by IEEE 754, and compilers
// treat floating-point addition as commutative.
template <class E>
bool same_bits(E a, E b) {
  if constexpr (!std::is_same_v<E, int>)
    if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

template <class E>
bool same(const Matrix<E>& got, const ref::matrix<E>& want) {
  if (got.nrows() != want.rows || got.ncols() != want.cols) return false;
  for (int i = 1; i <= want.rows; ++i)
    for (int j = 1; j <= want.cols; ++j)
      if (!same_bits(got(i, j), want(i, j))) return false;
  return true;
}

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "mismatch: %s\n", what);
  std::abort();
}

std::ostringstream errors;

std::string take_errors() {
  std::string s = errors.str();
  errors.str("");
  return s;
}

// Every element's bits as hexadecimal floating point (int in decimal), one
// row a line, so that a mismatch can be replayed from its report.
template <class E>
void print(const char* name, const Matrix<E>& m) {
  std::fprintf(stderr, "%s (%d x %d):\n", name, m.nrows(), m.ncols());
  for (int i = 1; i <= m.nrows(); ++i) {
    for (int j = 1; j <= m.ncols(); ++j) {
      if constexpr (std::is_same_v<E, int>)
        std::fprintf(stderr, " %d", m(i, j));
      else
        std::fprintf(stderr, " %a", static_cast<double>(m(i, j)));
    }
    std::fprintf(stderr, "\n");
  }
}

// check() for the exact solutions, which reports the system and both
// solutions before it aborts.
template <class E>
void check_system(bool ok, const char* what, const Matrix<E>& a, const Matrix<E>& b,
                  const Matrix<E>& got, const Matrix<E>& want) {
  if (ok) return;
  std::fprintf(stderr, "mismatch: %s\n", what);
  print("A", a);
  print("B", b);
  print("library", got);
  print("exact", want);
  std::abort();
}

// The exact solution rounded as the library rounds it: MPFR keeps the sign
// of a value below half the least subnormal, the library gives every zero
// result as +0.
template <class E>
bool rounded_same(const Matrix<E>& got, const Matrix<E>& want) {
  if (got.nrows() != want.nrows() || got.ncols() != want.ncols()) return false;
  for (int i = 1; i <= want.nrows(); ++i)
    for (int j = 1; j <= want.ncols(); ++j)
      if (!same_bits(got(i, j), want(i, j) == 0 ? E(0) : want(i, j))) return false;
  return true;
}

// The vertical v as an n x 1 matrix, to be compared and printed as one.
template <class E>
Matrix<E> column(const Vector<E>& v) {
  Matrix<E> m(v.len(), 1);
  for (int i = 1; i <= v.len(); ++i) m(i, 1) = v(i);
  return m;
}

// Whether rational.h can read m: every element a binary fraction.
template <class E>
bool finite(const Matrix<E>& m) {
  for (int i = 1; i <= m.nrows(); ++i)
    for (int j = 1; j <= m.ncols(); ++j)
      if (!std::isfinite(static_cast<double>(m(i, j)))) return false;
  return true;
}

const char kSingularSolve[] = "Attempting to solve with a singular matrix!\n";

// The square a's inverse and its solutions for a vector and for a matrix of
// two columns, read from the input after a and b, against the exact ones;
// a singular a gives the message and zeros.
template <class E>
void exact_solutions(const Matrix<E>& a, Bytes& in) {
  const int n = a.nrows();
  Vector<E> v(n, zu::V_VERT);
  Matrix<E> bv(n, 1), bm(n, 2);
  for (int i = 1; i <= n; ++i) bv(i, 1) = v(i) = element<E>(in);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= 2; ++j) bm(i, j) = element<E>(in);
  if (n == 0 || !finite(a)) return;
  const bool regular = oracle::rank(a) == n;
  take_errors();
  const Matrix<E> xv = column(a.solve(v));
  const std::string verr = take_errors();
  const Matrix<E> xm = a.solve(bm);
  const std::string merr = take_errors();
  if (!regular) {
    check_system(verr == kSingularSolve && same(xv, ref::matrix<E>(n, 1)),
                 "solve(Vector) of a singular matrix", a, bv, xv, Matrix<E>(n, 1));
    check_system(merr == kSingularSolve && same(xm, ref::matrix<E>(n, 2)),
                 "solve(Matrix) of a singular matrix", a, bm, xm, Matrix<E>(n, 2));
    return;
  }
  Matrix<E> want(0, 0);
  if constexpr (!std::is_same_v<E, int>) {
    const Matrix<E> id = rational::identity<E>(n);
    check(rational::solve(a, id, want), "the exact inverse of a regular matrix");
    take_errors();
    const Matrix<E> inv = a.inv();
    check_system(take_errors().empty() && rounded_same(inv, want), "inv against the exact inverse",
                 a, id, inv, want);
  }
  if (finite(bv)) {
    check(rational::solve(a, bv, want), "the exact solution of a regular matrix");
    check_system(verr.empty() && rounded_same(xv, want), "solve(Vector) against the exact solution",
                 a, bv, xv, want);
  }
  if (finite(bm)) {
    check(rational::solve(a, bm, want), "the exact solution of a regular matrix");
    check_system(merr.empty() && rounded_same(xm, want), "solve(Matrix) against the exact solution",
                 a, bm, xm, want);
  }
}

template <class E>
void compare(Bytes& in) {
  const int n = in.byte() % 9, m = in.byte() % 9, p = in.byte() % 9;
  Matrix<E> a(n, m), b(m, p);
  ref::matrix<E> ra(n, m), rb(m, p);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= m; ++j) ra(i, j) = a(i, j) = element<E>(in);
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= p; ++j) rb(i, j) = b(i, j) = element<E>(in);
  if (n == m) exact_solutions(a, in);

  check(same(a * b, ref::product(ra, rb)), "product");
  if (n == m && n <= 7) {
    // From 3 x 3 on the determinant is LU's, except where the expansion is
    // exact (here: elements from -5 to 5, whose rows' sums multiply to at
    // most 35^n) or meets a NaN or an infinity; there it has its bits.
    bool finite = true, small = true;
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        const double x = static_cast<double>(a(i, j));
        finite = finite && std::isfinite(x);
        small = small && x == std::trunc(x) && std::fabs(x) <= 5;
      }
    ref::trace t;
    if (!finite) check(same_bits(a.det(), ref::det(ra, t)), "det");
    if constexpr (std::is_same_v<E, int>) {
      if (n < 3) check(same_bits(a.det(), ref::det(ra, t)), "det");
    } else {
      // Small integers are always decided exactly, by one path or another;
      // an exact zero may come from the expansion as -0.
      if (n > 0 && finite && small) {
        const E want = oracle::det(a);
        check(want == 0 ? a.det() == 0 : same_bits(a.det(), want), "det against the exact value");
      }
    }
  }

  ref::trace ts, tc, tr;
  const ref::matrix<E> rs = ref::step(ra, ts);
  const ref::matrix<E> rc = ref::canon(ra, tc);
  const int rrank = ref::rank(ra, tr);
  take_errors();
  const Matrix<E> s = a.step(), c = a.canon();
  const int rank = a.rank();
  const std::string err = take_errors();
  int stepped_rows = 0;
  for (int i = 1; i <= n; ++i) stepped_rows += s.lead(i) <= m ? 1 : 0;
  if constexpr (!std::is_same_v<E, int>) {
    const unbounded::matrix u = unbounded::step(ra);
    bool finite = true;
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= m; ++j) finite = finite && !std::isinf(a(i, j));
    // With an infinity, the count of the steps' non-zero rows.
    check(rank == (finite ? oracle::rank(a) : stepped_rows), "rank against the exact rank");
    check(stepped_rows == unbounded::rank(u), "step's rows against the unbounded exponent");
    check(s.stepped() == zu::TRUE, "step() stepped");
    for (int i = 1; i <= n; ++i) {
      check(s.lead(i) == unbounded::lead(u, i), "leads against the unbounded exponent");
      check(unbounded::same_row<E>(u, i, [&](int j) { return s(i, j); }),
            "step against the unbounded exponent");
    }
    const unbounded::matrix uc = unbounded::canon(ra);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= m; ++j)
        check(unbounded::same_bits(unbounded::to<E>(uc(i, j), 0), c(i, j)),
              "canon against the unbounded exponent");
    if (n == m && n > 0) {
      const bool regular = rank == n;
      check((a.reg() == zu::TRUE) == regular, "reg against the exact rank");
      check((a.sing() == zu::TRUE) != regular, "sing against the exact rank");
      take_errors();
      a.inv();
      check(take_errors() == (regular ? "" : "Attempting to invert a singular matrix!\n"),
            "inv's verdict against the exact rank");
    }
  }
  if (ts.overflow || tc.overflow || tr.overflow) return;
  check(same(s, rs), "step");
  // Float and double canonical forms are the unbounded exponent's, checked
  // above: where a pivot's reciprocal overflows the literal one is a NaN.
  if constexpr (std::is_same_v<E, int>) check(same(c, rc), "canon");
  check((std::is_same_v<E, int> ? rank : stepped_rows) == rrank, "rank");
  check(err == ts.err + tc.err + tr.err, "messages of step, canon and rank");
  if constexpr (std::is_same_v<E, int>) {
    ref::trace treg;
    check((a.reg() == zu::TRUE) == ref::reg(ra, treg), "reg");
    check((a.sing() == zu::TRUE) == ref::sing(ra, treg), "sing");
  }

  ref::trace ti;
  const ref::matrix<E> ri = ref::inv(ra, ti);
  take_errors();
  const Matrix<E> inv = a.inv();
  const std::string ierr = take_errors();
  // Float and double inverses are LU's, with the verdict of A's own
  // reduction, checked above; an infinite pivot of [A | I] that the literal
  // canonical form divides into a NaN does not make A singular.
  if constexpr (std::is_same_v<E, int>) {
    // Where the exact inverse is a matrix of ints it is the result.
    if (n == m && n > 0) {
      const integral::inverse exact = integral::exact_inverse(a);
      if (exact.what == integral::kind::ints) {
        bool same_ints = ierr.empty();
        for (int i = 1; i <= n; ++i)
          for (int j = 1; j <= n; ++j)
            same_ints =
                same_ints && inv(i, j) == exact.x[static_cast<std::size_t>((i - 1) * n + j - 1)];
        check(same_ints, "inv against the exact inverse");
        return;
      }
    }
  }
  if (ti.overflow || !std::is_same_v<E, int>) return;
  check(same(inv, ri), "inv");
  check(ierr == ti.err, "messages of inv");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cerr.rdbuf(errors.rdbuf());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Bytes in{data + 1, size - 1};
  switch (data[0] % 3) {
    case 0:
      compare<int>(in);
      break;
    case 1:
      compare<float>(in);
      break;
    default:
      compare<double>(in);
      break;
  }
  take_errors();
  return 0;
}
