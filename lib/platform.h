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

// No product and sum may be fused into one multiply-add where the code does
// not ask for one: the error-free sums and products would stop being exact,
// and rows that should cancel would not. The build says so too
// (-ffp-contract=off), but the sources must hold without it; every library
// source reaches this header through detail.h. (clang's -ffp-contract=fast
// disregards pragmas by design; its default honours them.)
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#elif defined(_MSC_VER)
#pragma fp_contract(off)
#endif

#endif  // ZUMATRIX_PLATFORM_H
