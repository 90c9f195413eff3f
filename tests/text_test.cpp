// The text form read back: with max_digits10 every value returns, the
// infinities and NaNs of the written words included.

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

#include "bits.h"
#include "support.h"
#include "zumatrix.h"

namespace {

using support::CaseName;
using support::FloatingTypes;
using support::TypeName;
using zu::Matrix;
using zu::V_HORIZ;
using zu::V_VERT;
using zu::Vector;

std::string state(const std::istream& in) {
  if (in.good()) return "good";
  std::string s = in.fail() ? "fail" : "";
  if (in.eof()) s += s.empty() ? "eof" : " eof";
  return s;
}

// Equal bits, except that any NaN stands for any other of the same sign:
// the text form writes them all as one word.
template <class E>
bool same(E got, E want) {
  if (std::isnan(want)) return std::isnan(got) && std::signbit(got) == std::signbit(want);
  return bits::of(got) == bits::of(want);
}

template <class E>
class TextRoundTrip : public testing::Test {
 protected:
  using L = std::numeric_limits<E>;
  static constexpr int kCount = 9;
  const E values[kCount] = {L::infinity(), -L::infinity(), L::quiet_NaN(),  -E(0),    E(1) / E(3),
                            L::max(),      L::lowest(),    L::denorm_min(), -L::min()};

  template <class X>
  static std::string written(const X& x) {
    std::ostringstream os;
    os << std::setprecision(L::max_digits10) << x << " 42";
    return os.str();
  }
};
TYPED_TEST_SUITE(TextRoundTrip, FloatingTypes, TypeName);

TYPED_TEST(TextRoundTrip, MatrixReadsBackWhatItWrote) {
  Matrix<TypeParam> m(3, 3);
  for (int k = 0; k < this->kCount; ++k) m(k / 3 + 1, k % 3 + 1) = this->values[k];
  std::istringstream in(this->written(m));
  Matrix<TypeParam> back(3, 3);
  in >> back;
  int after = 0;
  in >> after;
  EXPECT_EQ(after, 42) << "the text after the matrix was not reached";
  for (int k = 0; k < this->kCount; ++k)
    EXPECT_TRUE(same(back(k / 3 + 1, k % 3 + 1), this->values[k])) << in.str();
}

TYPED_TEST(TextRoundTrip, VectorReadsBackWhatItWroteInEitherOrientation) {
  for (const zu::V_ALIGN align : {V_HORIZ, V_VERT}) {
    Vector<TypeParam> v(this->kCount, align);
    for (int k = 0; k < this->kCount; ++k) v(k + 1) = this->values[k];
    std::istringstream in(this->written(v));
    Vector<TypeParam> back(this->kCount, align);
    in >> back;
    int after = 0;
    in >> after;
    EXPECT_EQ(after, 42);
    for (int k = 0; k < this->kCount; ++k)
      EXPECT_TRUE(same(back(k + 1), this->values[k])) << in.str();
  }
}

// A 1 x 2 matrix holding 7 and 7 reads `text`: what its elements then hold
// and the stream's state. A word that is not complete fails as a number
// that is not would: the element whose reading failed is 0, the ones after
// it are not touched.
struct Word {
  const char* name;
  const char* text;
  double first;
  double second;
  const char* state;
};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

const Word kWords[] = {
    {"Inf", "inf 5", kInf, 5, "eof"},
    {"MinusInf", "-inf 5", -kInf, 5, "eof"},
    {"PlusUpperInf", "+INF 5", kInf, 5, "eof"},
    {"Infinity", "Infinity\n5", kInf, 5, "eof"},
    {"Nan", "nan 5", kNan, 5, "eof"},
    {"MinusNan", "-NaN 5", -kNan, 5, "eof"},
    {"InfAtTheEnd", "inf", kInf, 7, "fail eof"},
    {"InfThenLetter", "infx 5", kInf, 0, "fail"},
    {"MinusNumber", "-2.5 5", -2.5, 5, "eof"},
    {"MinusPoint", "-.5 5", -0.5, 5, "eof"},
    {"MinusZero", "-0 5", -0.0, 5, "eof"},
    {"SignThenBlank", "- 5", 0, 7, "fail"},
    {"TwoSigns", "--5", 0, 7, "fail"},
    {"SignAtTheEnd", "-", 0, 7, "fail eof"},
    {"CutShort", "in 5", 0, 7, "fail"},
    {"InfinityCutShort", "infin 5", 0, 7, "fail"},
    {"OtherWord", "nab 5", 0, 7, "fail"},
};

class TextWords : public testing::TestWithParam<Word> {};

template <class E>
void check_word(const Word& w) {
  Matrix<E> m(1, 2);
  m(1, 1) = m(1, 2) = E(7);
  std::istringstream in(w.text);
  in >> m;
  EXPECT_TRUE(same(m(1, 1), static_cast<E>(w.first))) << m(1, 1);
  EXPECT_EQ(m(1, 2), static_cast<E>(w.second));
  EXPECT_EQ(state(in), w.state);
}

TEST_P(TextWords, MatrixTakesTheWordsItWrites) {
  check_word<float>(GetParam());
  check_word<double>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, TextWords, testing::ValuesIn(kWords), CaseName());

}  // namespace
