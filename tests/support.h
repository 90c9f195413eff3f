// Helpers shared by the test programs.

#ifndef ZUMATRIX_TESTS_SUPPORT_H
#define ZUMATRIX_TESTS_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "zumatrix.h"

namespace support {

// Runs f with cerr redirected and returns what it wrote there.
template <class F>
std::string cerr_of(F&& f) {
  std::ostringstream err;
  std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
  std::forward<F>(f)();
  std::cerr.rdbuf(old);
  return err.str();
}

// The text form of anything the library can write.
template <class X>
std::string text(const X& x) {
  std::ostringstream os;
  os << x;
  return os.str();
}

// Exactly the element types the library is instantiated for.
using ElementTypes = testing::Types<int, float, double>;

// The floating-point ones among them.
using FloatingTypes = testing::Types<float, double>;

template <class E>
constexpr bool is_int() {
  return std::is_same_v<E, int>;
}

// Names typed cases after their element type.
struct TypeName {
  template <class E>
  static std::string GetName(int) {
    if (std::is_same_v<E, int>) return "int";
    return std::is_same_v<E, float> ? "float" : "double";
  }
};

// Names value-parameterised cases after the `name` field of their table row.
struct CaseName {
  template <class P>
  std::string operator()(const testing::TestParamInfo<P>& p) const {
    return p.param.name;
  }
};

// An n x n matrix of entries 1 to 9 from mt19937, whose output every
// platform shares (the standard distributions are not pinned down, so they
// are not used).
template <class E>
zu::Matrix<E> digits(int n, unsigned seed) {
  std::mt19937 gen(seed);
  zu::Matrix<E> m(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m(i, j) = static_cast<E>(1 + gen() % 9);
  return m;
}

// A megabyte of one character.
inline std::string megabyte(char c) { return std::string(std::size_t{1} << 20, c); }

// A test that outlives this many seconds ends the whole run with SIGALRM:
// a reader that loops on bad input shows up as a failure, not a hang.
constexpr unsigned kBoundSeconds = 10;

class Bounded : public testing::Test {
 protected:
  void SetUp() override { alarm(kBoundSeconds); }
  void TearDown() override { alarm(0); }
};

template <class P>
class BoundedWithParam : public Bounded, public testing::WithParamInterface<P> {};

// Lets the address space grow by no more than `room` bytes from here on, so
// that a larger block cannot be had whatever memory the machine has.
inline void cap_growth(std::size_t room) {
  std::ifstream status("/proc/self/status");
  std::string line;
  unsigned long long kib = 0;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) kib = std::stoull(line.substr(7));
  rlimit lim{};
  lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(kib * 1024 + room);
  if (kib == 0 || setrlimit(RLIMIT_AS, &lim) != 0) {
    std::cerr << "cannot cap the address space";
    std::_Exit(2);
  }
}

// For a death test's child: sends cout to the same pipe as cerr, so that the
// test sees whether what was written before the failure came out, and in
// order; an exit handler or a normal return would add text after the
// message. What the test runner itself has buffered on stdout goes to the
// old stdout.
inline void exhaust(void (*allocate)()) {
  std::fflush(stdout);
  dup2(2, 1);
  std::atexit([] { std::cerr << "exit handler ran"; });
  std::cout << "shown before";
  allocate();
  std::cout << "not reached";
  std::exit(0);
}

}  // namespace support

#endif  // ZUMATRIX_TESTS_SUPPORT_H
