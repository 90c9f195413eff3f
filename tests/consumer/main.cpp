#include <zumatrix.h>

#include <iostream>

int main() {
  const zu::Matrix<float> a{{2, 3}, {4, 1}};  // the rows in braces

  std::cout << a * a.T();                          // product and transpose
  std::cout << a.step();                           // row echelon form: 2 3 / 0 -10
  std::cout << a.det() << ' ' << a(2, 1) << '\n';  // -10 4 (subscripts count from 1)
  std::cout << a.inv() * a;                        // the identity
  std::cout << (a.reg() == zu::TRUE) << ' ' << a.rank() << '\n';

  zu::Vector<float> b(2, zu::V_VERT);
  b(1) = 3;
  b(2) = 4;
  std::cout << b.abs() << ' ' << b.T() * b << '\n';  // 5 25
  std::cout << a.row(1) * b << '\n';                 // 18
  std::cout << 2 * b << '\n';
  std::cout << a.solve(b).T() << '\n';  // 0.9 0.4: a x = b, correctly rounded
  std::cout << zu::Matrix<int>{2, 3};   // two numbers are a size: 2 x 3 zeros
}
