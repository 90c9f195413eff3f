// Helpers shared by the test programs.

#ifndef ZUMATRIX_TESTS_SUPPORT_H
#define ZUMATRIX_TESTS_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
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

// Whether E takes the int rules: truncating division, no -0.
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

}  // namespace support

#endif  // ZUMATRIX_TESTS_SUPPORT_H
