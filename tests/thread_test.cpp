// Threads that each use objects of their own, of every kind, at once: the
// library shares nothing between them but the standard streams, so under
// ThreadSanitizer (cmake/tsan.cmake) no access may race, and every thread's
// results are those of a thread alone.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zumatrix.h"

namespace {

using zu::Matrix;
using zu::Vector;

// All that one thread computes, as text, so that threads can be compared.
template <class E>
std::string work(int seed) {
  std::ostringstream os;
  const int n = 3 + seed % 2;
  Matrix<E> a(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      a(i, j) = static_cast<E>((i * 7 + j * 3 + seed) % 5 - 2 + (i == j ? 9 : 0));
  std::istringstream in("1 2 3 4");
  Matrix<E> b(2, 2);
  in >> b;
  os << a * a.T() << a.step() << a.canon() << a.rank() << ' ' << a.det() << '\n' << a.inv() << b;
  os << a.reg() << a.sing() << a.stepped() << a.sym() << (a == a) << (a + a - a) << 2 * a << -a;
  const Vector<E> v = a.row(1), w = a.col(2);
  os << v << w << v * w << ' ' << v.abs() << (v + v) << v.T() << 3 * v;
  // The fallback element of empty objects, written and read back: it is
  // the thread's own, zeroed at every use.
  Matrix<E> empty(0, 0);
  Vector<E> none(0, zu::V_HORIZ);
  for (int k = 0; k < 50; ++k) {
    empty(1, 1) = static_cast<E>(seed + 1);
    none(1) = static_cast<E>(seed + 1);
    os << empty(2, 2) << none(2);
  }
  return os.str();
}

template <class E>
void all_threads_alike() {
  constexpr int kThreads = 8;
  std::vector<std::string> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&got, t] {
      for (int round = 0; round < 20; ++round) got[static_cast<std::size_t>(t)] += work<E>(t % 2);
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    std::string alone;
    for (int round = 0; round < 20; ++round) alone += work<E>(t % 2);
    EXPECT_EQ(got[static_cast<std::size_t>(t)], alone) << t;
  }
}

TEST(Threads, EachUsesItsOwnObjects) {
  // The out-of-range subscripts write their messages; cerr is shared but
  // synchronised, and its text is not what is checked.
  std::thread i([] { all_threads_alike<int>(); });
  std::thread f([] { all_threads_alike<float>(); });
  std::thread d([] { all_threads_alike<double>(); });
  i.join();
  f.join();
  d.join();
}

}  // namespace
