// Writes one line per matrix of a fixed corpus of int matrices: its shape
// and a digest of what step(), canon(), rank(), reg(), sing(), inv(),
// det() and stepped() give for it, the messages on cerr included. Built
// against two versions of the library (cmake/identity.cmake), equal output
// shows that they agree bit for bit on the corpus.
//
//   corpus [count]   (default 3000)

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "zumatrix.h"

namespace {

using zu::Matrix;

struct digest {
  std::uint64_t h = 1469598103934665603ull;
  void add(std::uint64_t x) {
    for (int k = 0; k < 8; ++k) {
      h ^= (x >> (8 * k)) & 0xff;
      h *= 1099511628211ull;
    }
  }
  void add(const Matrix<int>& m) {
    add(static_cast<std::uint64_t>(m.nrows()));
    add(static_cast<std::uint64_t>(m.ncols()));
    for (int i = 1; i <= m.nrows(); ++i)
      for (int j = 1; j <= m.ncols(); ++j) add(static_cast<std::uint32_t>(m(i, j)));
  }
  void add(const std::string& s) {
    add(s.size());
    for (char c : s) add(static_cast<unsigned char>(c));
  }
};

// Uniform in [lo, hi] from mt19937's raw output, the same on every platform.
int draw(std::mt19937& g, std::int64_t lo, std::int64_t hi) {
  const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
  const std::uint64_t x = (static_cast<std::uint64_t>(g()) << 32) | g();
  return static_cast<int>(lo + static_cast<std::int64_t>(x % span));
}

// Matrix k of the corpus. Most shapes are small; every eighth is up to 100
// on a side with small entries. Full-range entries keep to 30 rows, as the
// reduction of the library before this work takes seconds beyond that.
Matrix<int> member(int k) {
  std::mt19937 g(static_cast<unsigned>(k) * 2654435761u + 1);
  const int kind = k % 8;
  const int side = kind == 7 ? 100 : kind == 1 || kind == 2 ? 30 : 14;
  int n = draw(g, 0, side), m = draw(g, 0, side);
  if (k % 97 == 0) n = 0;
  if (k % 89 == 0) m = 0;
  Matrix<int> a(n, m);
  const int extremes[] = {INT_MIN, INT_MAX, INT_MIN + 1, INT_MAX - 1, 0, 1, -1};
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= m; ++j) {
      switch (kind) {
        case 0:
        case 7:
          a(i, j) = draw(g, 1, 9);
          break;
        case 1:
          a(i, j) = draw(g, INT_MIN, INT_MAX);
          break;
        case 2:
          a(i, j) = extremes[draw(g, 0, 6)];
          break;
        case 3:
          a(i, j) = draw(g, -9, 9);
          break;
        case 4:
          a(i, j) = draw(g, -1, 1) * draw(g, 0, 1 << 20);
          break;
        default:
          a(i, j) = draw(g, -3, 3);
      }
    }
  // Rank deficiency: rows that repeat or combine earlier ones, and zero
  // rows and columns.
  if ((kind == 5 || kind == 6 || kind == 7) && n > 1) {
    for (int i = 2; i <= n; ++i) {
      if (draw(g, 0, 2) != 0) continue;
      const int r = draw(g, 1, i - 1), c = draw(g, -2, 2);
      for (int j = 1; j <= m; ++j) a(i, j) = a(r, j) * c + (kind == 6 ? a(1, j) : 0);
    }
  }
  if (kind == 6 && n > 0 && m > 0) {
    const int zr = draw(g, 1, n), zc = draw(g, 1, m);
    for (int j = 1; j <= m; ++j) a(zr, j) = 0;
    for (int i = 1; i <= n; ++i) a(i, zc) = 0;
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 3000;
  std::ostringstream err;
  std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
  for (int k = 0; k < count; ++k) {
    const Matrix<int> a = member(k);
    digest d;
    d.add(a.step());
    d.add(a.canon());
    d.add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(a.rank())));
    d.add(static_cast<std::uint64_t>(a.reg()));
    d.add(static_cast<std::uint64_t>(a.sing()));
    d.add(static_cast<std::uint64_t>(a.stepped()));
    d.add(a.inv());
    d.add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(a.det())));
    d.add(err.str());
    err.str("");
    std::cout << k << ' ' << a.nrows() << 'x' << a.ncols() << ' ' << std::hex << d.h << std::dec
              << '\n';
  }
  std::cerr.rdbuf(old);
  return 0;
}
