// The exact rank of int matrices. int rank() is the rank of the matrix as
// given, however large its entries and the products of the elimination grow;
// a float copy of the same numbers rounds 2^24 + 1 to 2^24 as it stores it,
// and so is a different matrix, of rank 1.
#include <zumatrix.h>

#include <iostream>

int main() {
  const zu::Matrix<int> a{{16777217, 16777216}, {16777216, 16777216}};
  zu::Matrix<float> f(2, 2);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) f(i, j) = static_cast<float>(a(i, j));
  std::cout << "int:   rank " << a.rank() << ", det " << a.det() << '\n';
  std::cout << "float: rank " << f.rank() << ", det " << f.det() << '\n';

  // The third row is the sum of the first two; adding 1 to one of its
  // entries makes the rows independent. With entries near 2^30 and 2^31 the
  // products of two already need 60 bits, and the elimination's numbers soon
  // outgrow 64: rank() is exact all the same.
  zu::Matrix<int> b{{1000000007, 999999937, 123456789},
                    {987654321, 1000000009, 555555555},
                    {1987654328, 1999999946, 679012344}};
  std::cout << "dependent rows: rank " << b.rank() << '\n';
  b(3, 3) += 1;
  std::cout << "one entry + 1:  rank " << b.rank() << '\n';
}
