#include "dispatch.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#ifdef ZU_X86_KERNELS
#include <cpuid.h>
#endif

namespace zu::detail {

namespace {

#ifdef ZU_X86_KERNELS
// Which register states the operating system saves on a context switch
// (XCR0): without them a kernel's wide registers would be lost. Read with
// the instruction's bytes, which need no target attribute.
unsigned long long saved_states() {
  unsigned lo = 0, hi = 0;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<unsigned long long>(hi) << 32) | lo;
}

// The widest instruction set this processor and its operating system run.
isa widest() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return isa::portable;
  const bool fma = (c & (1u << 12)) != 0, osxsave = (c & (1u << 27)) != 0,
             avx = (c & (1u << 28)) != 0;
  if (!fma || !osxsave || !avx) return isa::portable;
  const unsigned long long xcr0 = saved_states();
  // SSE and AVX state.
  if ((xcr0 & 0x6) != 0x6) return isa::portable;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return isa::portable;
  if ((b & (1u << 5)) == 0) return isa::portable;
  // F, DQ, BW and VL; the opmask and both halves of the zmm registers saved.
  const unsigned avx512 = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);
  if ((b & avx512) == avx512 && (xcr0 & 0xe6) == 0xe6) return isa::avx512;
  return isa::avx2;
}
#else
isa widest() { return isa::portable; }
#endif

isa machine() {
  static const isa m = widest();
  return m;
}

isa choose() {
  const char* want = std::getenv("ZUMATRIX_KERNEL");
  if (want == nullptr || *want == '\0') return machine();
  for (int i = 0; i < kIsaCount; ++i) {
    const isa k = static_cast<isa>(i);
    if (std::strcmp(want, isa_name(k)) != 0) continue;
    if (isa_supported(k)) return k;
    std::cerr << "zumatrix: ZUMATRIX_KERNEL=" << want
              << " is not supported by this processor; using " << isa_name(machine()) << std::endl;
    return machine();
  }
  std::cerr << "zumatrix: ZUMATRIX_KERNEL=" << want
            << " is not one of portable, avx2, avx512; using " << isa_name(machine()) << std::endl;
  return machine();
}

unsigned count_threads() {
  const char* want = std::getenv("ZUMATRIX_THREADS");
  if (want == nullptr || *want == '\0') return 1;
  // Decimal digits alone, the first not 0 (the rule zumatrix.h states):
  // strtol would also take leading spaces, a sign and leading zeros.
  unsigned long n = 0;
  const char* c = want;
  for (; *c >= '0' && *c <= '9' && n <= 1024; ++c) n = n * 10 + static_cast<unsigned>(*c - '0');
  if (*c != '\0' || *want == '0' || n < 1 || n > 1024) {
    std::cerr << "zumatrix: ZUMATRIX_THREADS=" << want
              << " is not a whole number from 1 to 1024; using 1" << std::endl;
    return 1;
  }
  return static_cast<unsigned>(n);
}

}  // namespace

const char* isa_name(isa i) {
  switch (i) {
    case isa::avx2:
      return "avx2";
    case isa::avx512:
      return "avx512";
    case isa::portable:
      break;
  }
  return "portable";
}

bool isa_supported(isa i) { return static_cast<int>(i) <= static_cast<int>(machine()); }

isa active_isa() {
  static const isa chosen = choose();
  return chosen;
}

unsigned thread_count() {
  static const unsigned n = count_threads();
  return n;
}

}  // namespace zu::detail
