// The CPUs the emulated PE32 runs on, and what each refuses: the range the file promises,
// from a plain i686 to one with SSE2, as CPUID answers for each and as each runs code.
// Unicorn is more lenient than any of them: it runs SSE2 whatever CPUID says, ring-0
// instructions (it runs at ring 0) and 16-byte SSE operands anywhere. So each block of
// code is held, before it runs, to what the run's CPU has and to what a program at ring 3
// may run, by .text as it was decoded once (decoded_text.h); and each instruction whose
// operand the CPU faults on off its boundary is held to that boundary as it runs.
#pragma once

#include <stdint.h>
#include <unicorn/unicorn.h>

#include <string>

#include "tests/emulated/decoded_text.h"
#include "tests/emulated/run_site.h"

namespace emulated {

enum class Cpu : uint8_t {
  kI686,      // the i686: the x87, TSC, CX8 and CMOV, nothing more
  kPentium3,  // and MMX, FXSR and SSE: the first CPUs with SSE had no SSE2
  kSse2,      // and SSE2
};
inline constexpr Cpu kEveryCpu[] = {Cpu::kI686, Cpu::kPentium3, Cpu::kSse2};

struct CpuModel {
  const char* name;    // for messages: "the Pentium III"
  uint32_t signature;  // CPUID leaf 1, EAX
  uint32_t features;   // CPUID leaf 1, EDX; nothing in ECX, so no SSE3 or later
  CpuNeed offers;      // the most it runs
  bool hasXmm;         // the XMM registers, which every call leaves as junk
};
const CpuModel& ModelOf(Cpu cpu);

// CPUID as `cpu` answers it, for the leaf in EAX.
void AnswerCpuid(uc_engine* uc, const CpuModel& cpu);

// Whether `cpu` runs the block of code at [offset, offset + size) of .text: whether it
// begins and ends where instructions do and holds none that the CPU lacks or that faults
// at ring 3. In constant time: runs ask it of every block they run.
EMULATOR_HOT_PATH inline bool RunsBlock(const DecodedText& text, const CpuModel& cpu,
                                        uint32_t offset, uint32_t size) {
  return text.RunsOn(cpu.offers, offset, offset + (size != 0 ? size : 1));
}
// Ends the run at a block that RunsBlock refused, saying why; .text begins at guest
// address `textStart`.
void RefuseBlock(const DecodedText& text, const CpuModel& cpu, uint32_t textStart, uint32_t offset,
                 uint32_t size, RunSite& site);

// The address a memory operand names, by the registers as they are; false for one whose
// registers the emulator cannot read.
bool OperandAddress(uc_engine* uc, const MemoryOperand& operand, uint32_t& address);

// Holds the operand of `instruction`, about to run at guest address `address`, to the
// boundary the CPU demands of it (DecodedInstruction::alignment); where it is off it, the
// run's problem names the fault, the instruction and the operand.
void AlignedOperand(uc_engine* uc, const CpuModel& cpu, const DecodedInstruction& instruction,
                    uint32_t address, RunSite& site);

}  // namespace emulated
