// Products and inverses of matrices just large enough to be packed and
// blocked (and split over threads under ZUMATRIX_THREADS), for valgrind:
// every block the library keeps between operations must stay reachable
// through the start of its allocation, on every thread. Prints "done".
#include <iostream>

#include "zumatrix.h"

namespace {

template <class E>
bool product_and_inverse() {
  const int n = 300;
  zu::Matrix<E> a(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) a(i, j) = i == j ? E(8) : E(1) / static_cast<E>(i + j);
  const zu::Matrix<E> p = a * a;
  const zu::Matrix<E> x = a.inv();
  return p(1, 1) > 0 && x(1, 1) > 0;
}

}  // namespace

int main() {
  const bool right = product_and_inverse<float>() && product_and_inverse<double>();
  std::cout << (right ? "done\n" : "wrong\n");
  return right ? 0 : 1;
}
