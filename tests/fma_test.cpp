// The software fused multiply-add against the processor's instruction.

#include "fma.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "bits.h"
#include "support.h"

namespace {

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("fma"))) double hardware(double a, double b, double c) {
  return __builtin_fma(a, b, c);
}
__attribute__((target("fma"))) float hardware(float a, float b, float c) {
  return __builtin_fmaf(a, b, c);
}
bool has_hardware() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
}
#elif defined(__aarch64__) || defined(__s390x__)
double hardware(double a, double b, double c) { return __builtin_fma(a, b, c); }
float hardware(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
bool has_hardware() { return true; }
#else
template <class E>
E hardware(E, E, E) {
  return E(0);
}
bool has_hardware() { return false; }
#endif

using bits::bits_t;
using bits::rng;

// Operands of one shape: random bits, or a sign, an exponent from a range
// and a random significand.
template <class E>
struct traits;
template <>
struct traits<double> {
  static constexpr int mant = 52, bias = 1023, emax = 2046;
};
template <>
struct traits<float> {
  static constexpr int mant = 23, bias = 127, emax = 254;
};

template <class E>
E with_exponent(rng& g, int biased) {
  using U = bits_t<E>;
  const U m = static_cast<U>(g.next()) & ((U(1) << traits<E>::mant) - 1);
  const U sign = static_cast<U>(g.next() & 1) << (8 * sizeof(E) - 1);
  return bits::from<E>(sign | (static_cast<U>(biased) << traits<E>::mant) | m);
}

int pick(rng& g, int lo, int hi) {
  return lo + static_cast<int>(g.next() % static_cast<std::uint64_t>(hi - lo + 1));
}

// 2^e, for e from the smallest subnormal's exponent to the largest.
template <class E>
E pow2(int e) {
  using U = bits_t<E>;
  constexpr int m = traits<E>::mant, bias = traits<E>::bias;
  if (e >= 1 - bias) return bits::from<E>(static_cast<U>(e + bias) << m);
  return bits::from<E>(U(1) << (e + bias - 1 + m));
}

struct shape {
  const char* name;
  // Biased exponent ranges of a, b and c (c relative to the product's).
  int a_lo, a_hi, b_lo, b_hi, c_rel_lo, c_rel_hi;
  bool random_bits;
};

template <class E>
std::vector<shape> shapes() {
  const int bias = traits<E>::bias, emax = traits<E>::emax, p = traits<E>::mant + 1;
  return {
      {"random bits", 0, 0, 0, 0, 0, 0, true},
      {"near one", bias - 2, bias + 2, bias - 2, bias + 2, -2, 2, false},
      {"cancelling", bias - 1, bias + 1, bias - 1, bias + 1, 0, 1, false},
      {"far exponents", 1, emax, 1, emax, -3 * p, 3 * p, false},
      {"subnormal results", 1, bias, 1, bias / 2, -p, p, false},
      {"near overflow", bias, emax, bias, emax, -p, p, false},
      {"subnormal operands", 0, 0, bias, emax, -2 * p, 2 * p, false},
  };
}

template <class E>
std::string show(E x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a (%llx)", static_cast<double>(x),
                static_cast<unsigned long long>(bits::of(x)));
  return buf;
}

template <class E>
::testing::AssertionResult same(E a, E b, E c) {
  const E want = hardware(a, b, c);
  const E got = zu::detail::soft_fma(a, b, c);
  if (bits::of(want) == bits::of(got) || (want != want && got != got))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "fma(" << show(a) << ", " << show(b) << ", " << show(c)
                                       << "): " << show(got) << ", instruction " << show(want);
}

template <class E>
class SoftFma : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_hardware()) GTEST_SKIP() << "this processor has no fused multiply-add to compare with";
  }
};

TYPED_TEST_SUITE(SoftFma, support::FloatingTypes, support::TypeName);

TYPED_TEST(SoftFma, MatchesTheInstructionOnRandomOperands) {
  using E = TypeParam;
  rng g{42};
  for (const shape& s : shapes<E>()) {
    SCOPED_TRACE(s.name);
    int failures = 0;
    for (int k = 0; k < 40000 && failures < 5; ++k) {
      E a, b, c;
      if (s.random_bits) {
        a = bits::from<E>(static_cast<bits_t<E>>(g.next()));
        b = bits::from<E>(static_cast<bits_t<E>>(g.next()));
        c = bits::from<E>(static_cast<bits_t<E>>(g.next()));
      } else {
        const int ea = s.a_lo == 0 ? 0 : pick(g, s.a_lo, s.a_hi);
        const int eb = pick(g, s.b_lo, s.b_hi);
        // c's exponent near the product's, within the finite range.
        const int ep = ea + eb - traits<E>::bias;
        const int lo = std::clamp(ep + s.c_rel_lo, 0, traits<E>::emax);
        const int hi = std::clamp(ep + s.c_rel_hi, lo, traits<E>::emax);
        a = with_exponent<E>(g, ea);
        b = with_exponent<E>(g, eb);
        c = with_exponent<E>(g, pick(g, lo, hi));
      }
      if (!same(a, b, c)) ++failures;
      EXPECT_TRUE(same(a, b, c));
    }
  }
}

// Exact sums that fall on a midpoint between two neighbours, or next to
// one: a * b is an odd multiple of half the spacing of c's neighbours, with
// or without a tail.
TYPED_TEST(SoftFma, RoundsTiesToEven) {
  using E = TypeParam;
  constexpr int m = traits<E>::mant, bias = traits<E>::bias;
  rng g{7};
  for (int k = 0; k < 20000; ++k) {
    // Every eighth c subnormal, where the spacing is the smallest one.
    const int biased = k % 8 == 0 ? 0 : pick(g, 1, traits<E>::emax);
    const E c = with_exponent<E>(g, biased);
    // a * spacing with a an odd multiple of one half.
    const E spacing = pow2<E>((biased == 0 ? 1 : biased) - bias - m);
    const E a = static_cast<E>(2 * pick(g, 0, 999) + 1) / 2;
    const E nudged = bits::from<E>(bits::of(a) + static_cast<bits_t<E>>(pick(g, 0, 2)) - 1);
    EXPECT_TRUE(same(a, spacing, c));
    EXPECT_TRUE(same(nudged, spacing, c));
    EXPECT_TRUE(same(-a, spacing, c));
    // A midpoint and a tail far below it, which a second rounding loses
    // (where the spacing is normal, so that it can carry the tail).
    if (biased < 2) continue;
    const E eps = std::numeric_limits<E>::epsilon();
    EXPECT_TRUE(same(a, spacing * (E(1) + eps), c));
    EXPECT_TRUE(same(a, spacing * (E(1) - eps / 2), c));
    EXPECT_TRUE(same(-a, spacing * (E(1) + eps), c));
  }
}

TYPED_TEST(SoftFma, MatchesTheInstructionOnSpecialOperands) {
  using E = TypeParam;
  using L = std::numeric_limits<E>;
  const E sign = bits::from<E>(bits_t<E>(1) << (8 * sizeof(E) - 1));
  const E values[] = {E(0),
                      sign,
                      E(1),
                      E(-1),
                      L::min(),
                      L::denorm_min(),
                      -L::denorm_min(),
                      L::max(),
                      -L::max(),
                      L::infinity(),
                      -L::infinity(),
                      L::quiet_NaN(),
                      L::epsilon(),
                      E(1) + L::epsilon(),
                      E(3),
                      E(0.5),
                      -L::min()};
  for (E a : values)
    for (E b : values)
      for (E c : values) EXPECT_TRUE(same(a, b, c));
}

// The path the library takes, whichever it is, on cases a product and a
// separate sum get wrong.
TEST(Fma, LibraryPathIsFused) {
  using L = std::numeric_limits<double>;
  EXPECT_EQ(zu::detail::fma(L::max(), 2.0, -L::max()), L::max());
  EXPECT_EQ(
      zu::detail::fma(std::numeric_limits<float>::max(), 2.0f, -std::numeric_limits<float>::max()),
      std::numeric_limits<float>::max());
  const double x = 1 + 0x1p-30;
  EXPECT_EQ(zu::detail::fma(x, x, -(1 + 0x1p-29)), 0x1p-60);
  EXPECT_EQ(zu::detail::fma(0x1p-27, 0x1p-26, 1.0), 1.0);
  EXPECT_EQ(zu::detail::fma(0x1p-27 + 0x1p-79, 0x1p-26, 1.0), 1 + 0x1p-52);
  EXPECT_EQ(zu::detail::fma(1.5, L::denorm_min(), 4 * L::denorm_min()), 6 * L::denorm_min());
}

}  // namespace
