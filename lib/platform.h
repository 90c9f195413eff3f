// Internal to the library's implementation files; not installed.
//
// What the library needs of the target to give the same bits everywhere.

#ifndef ZUMATRIX_PLATFORM_H
#define ZUMATRIX_PLATFORM_H

#include <cfloat>

// Every float and double operation must round to its own type. x87
// arithmetic keeps intermediate results in 80-bit registers instead
// (FLT_EVAL_METHOD 2), and g++ has no C++ option that rounds them back
// after each operation; SSE2 arithmetic rounds as every other target does.
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "zumatrix needs SSE2 arithmetic on 32-bit x86: compile with -msse2 -mfpmath=sse"
#else
#error "zumatrix needs float and double operations evaluated in their own types (FLT_EVAL_METHOD 0)"
#endif
#endif

#endif  // ZUMATRIX_PLATFORM_H
