// Internal: the one place that decides which instruction set the library's
// kernels run on, and how many threads the product may use. Every concern
// with kernels (the product, the reduction's row loops, LU's loops) keeps
// one table of its functions per instruction set and takes its entry from
// pick(); no function chooses with an `if` of its own.

#ifndef ZUMATRIX_DISPATCH_H
#define ZUMATRIX_DISPATCH_H

#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Kernels for AVX2 and AVX-512 are compiled into every x86-64 build, each
// function for its own instruction set by a target attribute, so that the
// library's sources all build with one set of flags.
#define ZU_X86_KERNELS 1
#endif

namespace zu::detail {

// The instruction sets with kernels of their own, narrowest first. avx2
// means AVX2 with FMA; avx512 means AVX-512 F, DQ, BW and VL.
enum class isa : int { portable = 0, avx2 = 1, avx512 = 2 };
inline constexpr int kIsaCount = 3;

// The name of `i` as ZUMATRIX_KERNEL spells it.
const char* isa_name(isa i);

// Whether this processor runs the kernels of `i` and the operating system
// saves its registers (portable: always; elsewhere than x86-64: portable
// only). Tested once.
bool isa_supported(isa i);

// The instruction set whose kernels run, chosen on the first call (never
// during static initialisation) and kept: ZUMATRIX_KERNEL=portable, avx2 or
// avx512 where the processor has it, otherwise the widest it has. A value
// that is not one of those, or names a set the processor lacks, writes one
// message to cerr and chooses as if unset. Safe to call from any thread.
isa active_isa();

// The number of threads the product may split its output over:
// ZUMATRIX_THREADS read on the first call, 1 when unset; a value that is not
// a whole number from 1 to 1024 writes one message to cerr and counts as 1.
unsigned thread_count();

// The entry of a concern's table for the active instruction set.
template <class Table>
const Table& pick(const Table (&tables)[kIsaCount]) {
  return tables[static_cast<int>(active_isa())];
}

}  // namespace zu::detail

#endif  // ZUMATRIX_DISPATCH_H
