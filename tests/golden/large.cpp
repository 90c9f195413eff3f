// Large products and ranks whose bits must not depend on the kernel or the number of
// threads: prints a hash of each result, one product a line, so that runs
// under different ZUMATRIX_KERNEL and ZUMATRIX_THREADS can be compared byte
// for byte (cmake/kernels.cmake). `large common` gives shapes cheap enough
// for the portable kernel as well, and large ranks; `large big` the
// 2048 x 2048 products, `large isa` the instruction set whose kernels run.

#include <zumatrix.h>

#include <cstdint>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <string>

#include "bits.h"
#include "dispatch.h"

namespace {

// Elements whose sums depend on the order of their terms: signs and
// exponents spread over a wide range (for int, values that wrap).
template <class E>
zu::Matrix<E> operand(int rows, int cols, bits::rng& gen) {
  zu::Matrix<E> m(rows, cols);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) {
      const int mantissa = gen.below(1 << 20) - (1 << 19);
      if constexpr (std::is_same_v<E, int>) {
        m(i, j) = mantissa * 4093;
      } else {
        E x = static_cast<E>(mantissa);
        for (int e = gen.below(40); e > 0; --e) x /= 2;
        m(i, j) = x;
      }
    }
  return m;
}

// FNV-1a over the elements' bytes, row after row.
template <class E>
std::uint64_t hash(const zu::Matrix<E>& m) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (int i = 1; i <= m.nrows(); ++i)
    for (int j = 1; j <= m.ncols(); ++j) {
      const E x = m(i, j);
      unsigned char b[sizeof(E)];
      std::memcpy(b, &x, sizeof(E));
      for (unsigned char c : b) h = (h ^ c) * 0x100000001b3u;
    }
  return h;
}

template <class E>
void product(const char* type, int n, int p, int m) {
  bits::rng gen{static_cast<std::uint64_t>(n) * 1000003u + static_cast<std::uint64_t>(p) * 1009u +
                static_cast<std::uint64_t>(m)};
  const zu::Matrix<E> a = operand<E>(n, p, gen), b = operand<E>(p, m, gen);
  std::cout << type << ' ' << n << 'x' << p << 'x' << m << ' ' << std::hex << std::setw(16)
            << std::setfill('0') << hash(a * b) << std::dec << '\n';
}

template <class E>
void shapes(const char* type, bool big) {
  if (big) return product<E>(type, 2048, 2048, 2048);
  product<E>(type, 33, 3000, 47);
  product<E>(type, 47, 3000, 33);
  product<E>(type, 2048, 16, 2048);
  product<E>(type, 517, 259, 611);
}

// Ranks large enough for the eliminations' panels and threads: a full
// one, and one where every third row is the sum of the two before it.
template <class E>
void ranks(const char* type) {
  bits::rng gen{20270103u};
  const zu::Matrix<E> full = operand<E>(300, 310, gen);
  zu::Matrix<E> dependent(330, 300);
  for (int i = 1; i <= 330; ++i)
    for (int j = 1; j <= 300; ++j)
      dependent(i, j) = i % 3 == 0 ? dependent(i - 1, j) + dependent(i - 2, j)
                                   : static_cast<E>(gen.below(19) - 9);
  std::cout << type << " rank " << full.rank() << ' ' << full.T().rank() << ' ' << dependent.rank()
            << ' ' << dependent.T().rank() << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "common";
  if (what == "isa") {
    std::cout << zu::detail::isa_name(zu::detail::active_isa()) << '\n';
    return 0;
  }
  const bool big = what == "big";
  shapes<float>("float", big);
  shapes<double>("double", big);
  shapes<int>("int", big);
  if (!big) {
    ranks<float>("float");
    ranks<double>("double");
    ranks<int>("int");
  }
  return 0;
}
