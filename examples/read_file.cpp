// Reading a matrix from a file: its size, then its elements in the text form
// the library writes (any white space between them). The path is the first
// argument, matrix.txt by default.
#include <zumatrix.h>

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "matrix.txt";
  std::ifstream in(path);
  int rows = 0;
  int cols = 0;
  if (!(in >> rows >> cols) || rows < 0 || cols < 0) {
    std::cerr << path << ": no size of two whole numbers at the start\n";
    return 1;
  }
  // Reading fills the matrix's shape as it is, so the size comes first.
  zu::Matrix<double> m(rows, cols);
  if (!(in >> m)) {
    std::cerr << path << ": fewer than " << rows << " x " << cols << " numbers\n";
    return 1;
  }
  std::cout << "M:\n" << m << "rank " << m.rank() << "\nreduced row echelon form:\n" << m.canon();
}
