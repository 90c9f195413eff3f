#include <zumatrix.h>

#include <iostream>

int main() {
  zu::Matrix<int> a(2, 2);
  a(1, 1) = 1;
  a(1, 2) = 2;
  a(2, 1) = 3;
  a(2, 2) = 4;
  std::cout << a * a.T();
  return (a * a.T())(1, 1) == 5 ? 0 : 1;
}
