// How ZUMATRIX_THREADS is read: each case runs in a child process of its own,
// since the count is read once per process.
#include "dispatch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support.h"

namespace {

using support::CaseName;

struct ThreadsValue {
  const char* name;
  const char* value;
  unsigned count;  // 1 for every refused value
  bool refused;
};

const ThreadsValue kThreadsValues[] = {
    {"One", "1", 1, false},
    {"Four", "4", 4, false},
    {"Ten", "10", 10, false},
    {"Most", "1024", 1024, false},
    {"Empty", "", 1, false},
    {"LeadingSpace", " 4", 1, true},
    {"TrailingSpace", "4 ", 1, true},
    {"Tab", "\t4", 1, true},
    {"Plus", "+4", 1, true},
    {"Minus", "-4", 1, true},
    {"LeadingZero", "04", 1, true},
    {"LeadingZeros", "0001", 1, true},
    {"Zero", "0", 1, true},
    {"BeyondMost", "1025", 1, true},
    {"FarBeyondMost", "99999999999999999999", 1, true},
    {"Hexadecimal", "0x4", 1, true},
    {"Fraction", "4.0", 1, true},
    {"Exponent", "4e0", 1, true},
    {"Word", "four", 1, true},
    {"Sign", "+", 1, true},
};

void PrintTo(const ThreadsValue& v, std::ostream* os) { *os << v.name; }

// Sets the variable, reads the count and writes it to stderr, after
// whatever message the reading wrote; ends with status 0.
void report_count(const char* value) {
#ifdef _WIN32
  _putenv_s("ZUMATRIX_THREADS", value);
#else
  setenv("ZUMATRIX_THREADS", value, 1);
#endif
  const unsigned n = zu::detail::thread_count();
  std::cerr << "count " << n << std::flush;
  std::_Exit(0);
}

class ThreadsVariable : public testing::TestWithParam<ThreadsValue> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(ThreadsVariable, TakesDigitsAloneFromOneTo1024) {
  if (support::under_qemu())
    GTEST_SKIP() << "the death test cannot start this program again under qemu-user";
  const ThreadsValue& v = GetParam();
  const std::string message = std::string("zumatrix: ZUMATRIX_THREADS=") + v.value +
                              " is not a whole number from 1 to 1024; using 1\n";
  const std::string count = "count " + std::to_string(v.count);
  // Matched as a literal: the values hold regex characters.
  std::string expected = v.refused ? message + count : count;
  std::string pattern = "^";
  for (const char ch : expected) {
    if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) pattern += '\\';
    pattern += ch;
  }
  EXPECT_EXIT(report_count(v.value), testing::ExitedWithCode(0), pattern + "$");
}

INSTANTIATE_TEST_SUITE_P(Dispatch, ThreadsVariable, testing::ValuesIn(kThreadsValues), CaseName());

}  // namespace
