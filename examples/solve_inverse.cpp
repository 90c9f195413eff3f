// A linear system A x = b solved by solve(), each element of x the exact
// solution rounded once, and through the inverse: x = A^-1 b, with b a
// matrix of one column. A's determinant is -1, so its inverse and the
// solution are whole numbers, which both return exactly.
#include <zumatrix.h>

#include <iostream>

int main() {
  // 2x + y - z = 8, -3x - y + 2z = -11, -2x + y + 2z = -3
  const zu::Matrix<double> a{{2, 1, -1}, {-3, -1, 2}, {-2, 1, 2}};
  const zu::Matrix<double> b{{8}, {-11}, {-3}};

  // solve() and inv() of a singular matrix would write a message and give
  // zeros.
  if (a.sing()) {
    std::cerr << "the system has no single solution\n";
    return 1;
  }
  const zu::Matrix<double> x = a.solve(b);
  const zu::Matrix<double> ainv = a.inv();
  std::cout << "det(A) = " << a.det() << "\nA^-1:\n" << ainv << "x:\n" << x;
  std::cout << "A x == b: " << (a * x == b ? "yes" : "no") << '\n';
  std::cout << "A^-1 b == x: " << (ainv * b == x ? "yes" : "no") << '\n';
}
