// Internal: the x86 intrinsics, for the files whose AVX-512 functions use
// them directly.

#ifndef ZUMATRIX_INTRINSICS_H
#define ZUMATRIX_INTRINSICS_H

// GCC 12's AVX-512 intrinsics start some results from a self-initialised
// "undefined" register, which -Wuninitialized reports where they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#endif  // ZUMATRIX_INTRINSICS_H
