// NaN bits: what the library computes is the one quiet NaN (sign and payload
// clear); what it only copies keeps the bits it was given.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "bits.h"
#include "support.h"
#include "zumatrix.h"

namespace {

using zu::Matrix;
using zu::V_HORIZ;
using zu::V_VERT;
using zu::Vector;

using bits::bits_t;

// A NaN with the sign set and a payload, as x86 and other operands give.
template <class E>
E odd_nan() {
  bits_t<E> u = bits::of(std::numeric_limits<E>::quiet_NaN());
  u |= bits_t<E>(1) << (8 * sizeof(E) - 1);
  u |= 5;
  return bits::from<E>(u);
}

template <class E>
class NanBits : public testing::Test {
 protected:
  // a = [nan 1; 2 3] with the odd NaN, b = [1 inf; 0 -inf].
  NanBits() : a(2, 2), b(2, 2), v(2, V_HORIZ), w(2, V_VERT) {
    a(1, 1) = odd_nan<E>();
    a(1, 2) = 1;
    a(2, 1) = 2;
    a(2, 2) = 3;
    b(1, 1) = 1;
    b(1, 2) = std::numeric_limits<E>::infinity();
    b(2, 2) = -std::numeric_limits<E>::infinity();
    v(1) = odd_nan<E>();
    v(2) = 1;
    w(1) = 1;
    w(2) = std::numeric_limits<E>::infinity();
  }

  static void expect_clean(E x) {
    EXPECT_EQ(bits::of(x), bits::of(std::numeric_limits<E>::quiet_NaN()));
  }

  Matrix<E> a, b;
  Vector<E> v, w;
};

TYPED_TEST_SUITE(NanBits, support::FloatingTypes, support::TypeName);

TYPED_TEST(NanBits, ComputedNaNsAreTheQuietNaN) {
  using E = TypeParam;
  this->expect_clean((this->a + this->b)(1, 1));
  this->expect_clean((this->a - this->b)(1, 1));
  this->expect_clean((-this->a)(1, 1));
  this->expect_clean((E(2) * this->a)(1, 1));
  this->expect_clean(this->a.tr());
  this->expect_clean((this->v + this->v)(1));
  this->expect_clean((this->v - this->v)(1));
  this->expect_clean((-this->v)(1));
  this->expect_clean((E(2) * this->v)(1));
  this->expect_clean(this->v * this->w);
  this->expect_clean(this->v.abs());
  // inf - inf and 0 * inf: NaNs made from no NaN at all.
  this->expect_clean((this->b - this->b)(1, 2));
  this->expect_clean((E(0) * this->b)(2, 2));
}

TYPED_TEST(NanBits, CopiesKeepTheirBits) {
  using E = TypeParam;
  const E odd = odd_nan<E>();
  EXPECT_EQ(bits::of(Matrix<E>(this->a)(1, 1)), bits::of(odd));
  EXPECT_EQ(bits::of(this->a.T()(1, 1)), bits::of(odd));
  EXPECT_EQ(bits::of(this->a.row(1)(1)), bits::of(odd));
  EXPECT_EQ(bits::of(this->a.col(1)(1)), bits::of(odd));
  EXPECT_EQ(bits::of(this->v.T()(1)), bits::of(odd));
}

TYPED_TEST(NanBits, TextFormWritesPlainNan) {
  EXPECT_EQ(support::text(this->a), "nan\t1\n2\t3\n");
  EXPECT_EQ(support::text(this->v), "nan\t1");
}

}  // namespace
