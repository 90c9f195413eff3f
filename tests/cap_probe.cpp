// A program that only uses the library a little, for the address-space caps
// of fault_test: whatever block the heap refuses, before main or after, it
// must end with the library's message and status 1. Prints "done" at the end.
#include <iostream>
#include <sstream>

#include "zumatrix.h"

namespace {

template <class E>
void use() {
  zu::Matrix<E> a(4, 4);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) a(i, j) = static_cast<E>(i == j ? 2 : i + j);
  std::ostringstream os;
  os << a * a << a.step() << a.canon() << a.rank() << a.det() << a.inv();
  const zu::Vector<E> v = a.row(1);
  os << v * a.col(2) << v.abs();
}

}  // namespace

int main() {
  use<int>();
  use<float>();
  use<double>();
  std::cout << "done\n";
  return 0;
}
