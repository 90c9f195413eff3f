// Accuracy of the inverse and the determinant beside Eigen's (PartialPivLU,
// closed forms up to 4 x 4), printed as tables; not a timing.
//
// Inverse: sizes 2 to 12, 30, 50 and 90, entries uniform in [-1, 1) or
// integers 1 to 9, seeds 1 to 10, singular matrices left out. Against the
// quad-precision Gauss-Jordan inverse of tests/exact.h, over the matrices
// with condition below 1e4: the worst error in units in the last place at
// the largest element of its column, and the least share of a matrix's
// elements that are the exact inverse correctly rounded; over all of them,
// the worst residual max |A X - I| summed in long double from the stored
// elements, as the tests sum it.
//
// Determinant: the Hilbert matrices (their stored elements), float 4 to 8
// and double 5 to 12, the relative error against the exact determinant.

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

#include "exact.h"
#include "residual.h"
#include "zumatrix.h"

namespace {

using model::residual;

// Entries from mt19937's own output, which every platform shares.
template <class E>
zu::Matrix<E> input(int n, bool digits, unsigned seed) {
  std::mt19937 gen(seed);
  zu::Matrix<E> m(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      m(i, j) = digits ? static_cast<E>(1 + gen() % 9)
                       : static_cast<E>(std::ldexp(static_cast<double>(gen()), -31) - 1);
  return m;
}

template <class E>
using dense = Eigen::Matrix<E, Eigen::Dynamic, Eigen::Dynamic>;

template <class E>
dense<E> to_eigen(const zu::Matrix<E>& a) {
  dense<E> e(a.nrows(), a.ncols());
  for (int i = 1; i <= a.nrows(); ++i)
    for (int j = 1; j <= a.ncols(); ++j) e(i - 1, j - 1) = a(i, j);
  return e;
}

struct figures {
  double ulps = 0, share = 1, res = 0;
  void add(const exact::closeness& c, bool counted, double r) {
    if (counted) {
      ulps = std::fmax(ulps, c.worst_ulps);
      share = std::fmin(share, c.share_rounded);
    }
    res = std::fmax(res, r);
  }
};

template <class E>
void inverses(const char* type, bool digits) {
  for (int n : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 30, 50, 90}) {
    figures z, e;
    for (unsigned seed = 1; seed <= 10; ++seed) {
      const zu::Matrix<E> a = input<E>(n, digits, seed);
      if (a.sing() == zu::TRUE) continue;
      const auto q = exact::inverse(a);
      if (q.empty()) continue;
      const zu::Matrix<E> zi = a.inv();
      const dense<E> ei = to_eigen(a).inverse();
      auto zx = [&](int i, int j) { return zi(i, j); };
      auto ex = [&](int i, int j) { return ei(i - 1, j - 1); };
      const exact::closeness zc = exact::compare(a, q, zx), ec = exact::compare(a, q, ex);
      z.add(zc, zc.cond < 1e4, residual(a, zx));
      e.add(ec, ec.cond < 1e4, residual(a, ex));
    }
    std::printf("%-6s %-7s %3d  ulps %6.3f / %8.3f  rounded %.4f / %.4f  residual %.3g / %.3g\n",
                type, digits ? "digits" : "uniform", n, z.ulps, e.ulps, z.share, e.share, z.res,
                e.res);
  }
}

template <class E>
void hilbert(const char* type, int from, int to) {
  for (int n = from; n <= to; ++n) {
    zu::Matrix<E> h(n, n);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) h(i, j) = static_cast<E>(1.0 / (i + j - 1));
    const double want = exact::det(h);
    const double z = std::fabs(static_cast<double>(h.det()) - want) / std::fabs(want);
    const double e =
        std::fabs(static_cast<double>(to_eigen(h).partialPivLu().determinant()) - want) /
        std::fabs(want);
    std::printf("%-6s hilbert %3d  det relative error %.3g / %.3g\n", type, n, z, e);
  }
}

}  // namespace

int main() {
  std::printf("zumatrix / Eigen\n");
  for (bool digits : {false, true}) {
    inverses<float>("float", digits);
    inverses<double>("double", digits);
  }
  hilbert<float>("float", 4, 8);
  hilbert<double>("double", 5, 12);
}
