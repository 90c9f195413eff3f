// Internal: what the explicit-vector loops of rowops.cpp and luops.cpp
// share. Four lanes, two SSE2 registers or one AVX2 register, with GCC's
// vector extensions; other compilers get the scalar loops alone. AVX2
// versions of the loops are compiled where the target is x86-64, and run
// where the dispatch seam chooses them.

#ifndef ZUMATRIX_VECTORS_H
#define ZUMATRIX_VECTORS_H

#include <cstdint>
#include <cstring>

#include "dispatch.h"

#ifdef ZU_X86_KERNELS
#include <immintrin.h>

#define ZU_AVX2 __attribute__((target("avx2")))
#endif

#if defined(__GNUC__) || defined(__clang__)
#define ZU_VECTORS 1
#define ZU_INLINE __attribute__((always_inline)) inline
namespace zu::detail {
using v4d = double __attribute__((vector_size(32)));
using v4f = float __attribute__((vector_size(16)));
using v4u = std::uint32_t __attribute__((vector_size(16)));
using v4l = std::uint64_t __attribute__((vector_size(32)));
}  // namespace zu::detail
#else
#define ZU_INLINE inline
#endif

// Vectors move through memcpy: no function takes or returns one, which
// would tie the calling convention to the instruction set.
#define ZU_LOAD(V, name, p) \
  V name;                   \
  std::memcpy(&(name), (p), sizeof(name))

#endif  // ZUMATRIX_VECTORS_H
