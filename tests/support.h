// Helpers shared by the test programs.

#ifndef ZUMATRIX_TESTS_SUPPORT_H
#define ZUMATRIX_TESTS_SUPPORT_H

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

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

// Windows has no alarm(); there ctest's timeout bounds the run instead.
class Bounded : public testing::Test {
#ifndef _WIN32
 protected:
  void SetUp() override { alarm(kBoundSeconds); }
  void TearDown() override { alarm(0); }
#endif
};

template <class P>
class BoundedWithParam : public Bounded, public testing::WithParamInterface<P> {};

// The emulator a cross build's tests run under ("qemu" for qemu-user,
// "wine"), as the build names it; empty for a native build.
inline std::string emulator() {
#ifdef ZUMATRIX_TEST_EMULATOR
  return ZUMATRIX_TEST_EMULATOR;
#else
  return "";
#endif
}

// qemu-user runs the test program, but a program the test starts is handed
// to the host's kernel, which cannot run it without binfmt support; and the
// test's limits on the address space apply to the emulator's reservations.
inline bool under_qemu() { return emulator() == "qemu"; }

}  // namespace support

#endif  // ZUMATRIX_TESTS_SUPPORT_H
