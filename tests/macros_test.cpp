// The header after one that defines TRUE and FALSE as macros: windows.h
// (built so on Windows) or definitions of its own.

#if defined(ZUMATRIX_TEST_WINDOWS_H)
#include <windows.h>
#else
#define TRUE 1
#define FALSE 0
#endif

#include <gtest/gtest.h>
#include <zumatrix.h>

namespace {

TEST(BoolMacros, PredicatesCompareWithTheMacros) {
  zu::Matrix<int> m(2, 2);
  m(1, 1) = 1;
  m(2, 2) = 1;
  EXPECT_TRUE(m.iden() == TRUE);
  EXPECT_TRUE(m.reg() == TRUE);
  EXPECT_TRUE(m.sing() == FALSE);
  m(2, 2) = 0;
  EXPECT_TRUE(m.iden() == FALSE);
  EXPECT_TRUE(m.sing() == TRUE);
  EXPECT_TRUE((m == m) == TRUE);
}

}  // namespace
