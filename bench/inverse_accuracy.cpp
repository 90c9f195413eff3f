// The worst residual max |A X - I| of the float and double inverses of
// zumatrix and of Eigen's inverse() on the same matrices: sizes 2 to 12, 30,
// 50 and 90, entries uniform in [-1, 1) or integers 1 to 9, seeds 1 to 10.
// Singular matrices are left out. The residual is summed in long double
// from the stored elements, as the tests sum it, so that the figures can
// stand there as bounds and are the inverses' rather than the sum's.

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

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
void sizes(const char* type, bool digits) {
  using M = Eigen::Matrix<E, Eigen::Dynamic, Eigen::Dynamic>;
  for (int n : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 30, 50, 90}) {
    double zu_worst = 0, eigen_worst = 0;
    for (unsigned seed = 1; seed <= 10; ++seed) {
      const zu::Matrix<E> a = input<E>(n, digits, seed);
      if (a.sing() == zu::TRUE) continue;
      M e(n, n);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) e(i - 1, j - 1) = a(i, j);
      const M ei = e.inverse();
      const zu::Matrix<E> zi = a.inv();
      zu_worst = std::fmax(zu_worst, residual(a, [&](int i, int j) { return zi(i, j); }));
      eigen_worst =
          std::fmax(eigen_worst, residual(a, [&](int i, int j) { return ei(i - 1, j - 1); }));
    }
    std::printf("%-6s %-7s %3d  zumatrix %.3g  eigen %.3g  ratio %.2f\n", type,
                digits ? "digits" : "uniform", n, zu_worst, eigen_worst, zu_worst / eigen_worst);
  }
}

}  // namespace

int main() {
  for (bool digits : {false, true}) {
    sizes<float>("float", digits);
    sizes<double>("double", digits);
  }
}
