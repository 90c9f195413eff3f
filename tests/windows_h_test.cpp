// The same tests with windows.h, which defines TRUE and FALSE, before the header.
#define ZUMATRIX_TEST_WINDOWS_H
#include "macros_test.cpp"
