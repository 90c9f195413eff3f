// A program that inverts one 300 x 300 float matrix, for the address-space
// caps of fault_test: a fresh process takes each block of the inverse
// (those of the refinement's rough check among them) from new address
// space. Prints "done" at the end.
#include <iostream>

#include "zumatrix.h"

int main() {
  const int n = 300;
  zu::Matrix<float> a(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) a(i, j) = i == j ? 8.0f : 1.0f / static_cast<float>(i + j);
  const zu::Matrix<float> x = a.inv();
  std::cout << (x(1, 1) > 0 ? "done\n" : "wrong\n");
  return 0;
}
