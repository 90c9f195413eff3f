// Arbitrary text read into matrices and vectors of fuzzed shapes, then every
// operation of the library applied to what was read, error paths included.

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "discard.h"
#include "zumatrix.h"

namespace {

// Small shapes, plus a few above the size where det() changes method.
int dim(std::uint8_t b) { return (b & 0x80) != 0 ? 21 + (b & 3) : b % 8; }

// The expressions are streamed into a string that is never inspected, so a run can only reveal
// crashes or sanitizer reports, not wrong values.
template <class E>
void exercise(std::istream& in, int n, int m, int len, int k) {
  using zu::Matrix;
  using zu::Vector;
  // With c as m x n, both a * c and c * a conform, while a * b does so only when n equals m and
  // otherwise takes the fault path.
  Matrix<E> a(n, m), b(n, m), c(m, n), s(n, n);
  Vector<E> u(len, zu::V_HORIZ), v(len, zu::V_VERT), w(k, zu::V_VERT);
  in >> a >> b >> c >> s >> u >> v >> w;

  std::ostringstream out;
  out << a + b << a - b << -a << a * c << c * a << a * b << 3 * a << a.T();
  out << (a == b) << (a.T().T() == a) << a.tr() << s.tr();
  for (const Matrix<E>* x : {&a, &c, &s}) {
    out << x->det() << x->step() << x->canon() << x->rank() << x->inv();
    out << x->diag() << x->iden() << x->scalar() << x->sym() << x->antisym() << x->square()
        << x->stepped() << x->reg() << x->sing();
    // Starts at -1 and ends one past the last row, so both sides of the subscript check are hit.
    for (int i = -1; i <= x->nrows() + 1; ++i) out << x->lead(i);
    out << x->row(k) << x->col(k) << (*x)(k, len) << x->row(1) << x->col(x->ncols());
  }
  out << u + u << u - v << -u << u * v << v * u << u * w << 2 * v << u.T() << v.T();
  out << (u == v.T()) << u.lead() << v.lead() << u.abs() << v.abs() << w.abs();
  out << u(k) << v(0) << w(len);
  Vector<E> t(u);
  t = v;
  Vector<E>& tt = t;
  // Self-assignment through an alias: source and target are the same block.
  t = tt;
  out << t << a.row(1) * s.col(1) << s.row(k) * a.col(k);
  Matrix<E> d(a);
  d = c;
  Matrix<E>& dd = d;
  d = dd;
  // For k outside d, this writes to the fallback element.
  d(k, k) = E(1);
  out << d;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cerr.rdbuf(&fuzz::discard());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  // The ranges are 0 to 8 for len and -1 to 8 for k: a fourth byte of 10 gives k = -1, a negative
  // length for w.
  const int n = dim(data[0]), m = dim(data[1]), len = data[2] % 9, k = data[3] % 10 - 1;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 5), size - 5));
  switch (data[4] % 3) {
    case 0:
      exercise<int>(in, n, m, len, k);
      break;
    case 1:
      exercise<float>(in, n, m, len, k);
      break;
    default:
      exercise<double>(in, n, m, len, k);
      break;
  }
  return 0;
}
