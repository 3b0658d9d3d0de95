// What the CPU offers beyond the i686 that the PE32 is built for.
#pragma once

#include <cpuid.h>

// Whether the CPU has SSE2. Every x86-64 CPU has it; the PE32 asks the CPU itself (leaf 1
// of CPUID, bit 26 of EDX), as Windows 6.0 runs on CPUs without it. Every CPU that runs
// Windows 6.0 has CPUID and its leaf 1.
inline bool CpuHasSse2() {
#if defined(__x86_64__)
  return true;
#else
  unsigned int eax;
  unsigned int ebx;
  unsigned int ecx;
  unsigned int edx;
  __cpuid(1, eax, ebx, ecx, edx);
  return (edx & bit_SSE2) != 0;
#endif
}
