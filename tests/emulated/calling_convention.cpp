/*
 * Checks the direction flag in the flags of a call, words the complaint when it is set, and after
 * a served call overwrites the volatile registers in one batch.
 */
#include "tests/emulated/calling_convention.h"

namespace emulated {

namespace {

constexpr uint32_t kDirectionFlag = 1u << 10;
// CF, PF, AF, ZF, SF and OF.
constexpr uint32_t kArithmeticFlags = 1u << 0 | 1u << 2 | 1u << 4 | 1u << 6 | 1u << 7 | 1u << 11;

}  // namespace

bool DirectionClearAtCall(uint32_t flags) { return (flags & kDirectionFlag) == 0; }

std::string DirectionSetAtCall(const std::string& call) {
  return call + " with the direction flag set: the calling convention wants it clear at " +
         "every call, or the system's own copies and fills run backwards";
}

void LeaveAfterCall(uc_engine* uc, const CpuModel& cpu, uint32_t flags, bool hasResult,
                    uint32_t result, Junk& junk) {
  // Flags outside the mask, the direction flag among them, go back as they were at the call.
  flags = (flags & ~kArithmeticFlags) | (junk.Word() & kArithmeticFlags);
  uint32_t words[4] = {hasResult ? result : junk.Word(), junk.Word(), junk.Word(), flags};
  // And XMM0 to XMM7, each 0 one time in eight as a whole.
  uint64_t xmm[8][2];
  if (cpu.hasXmm) junk.FillWide(xmm, 8);
  // The four 32-bit registers must stay first, in the order of `words`: without XMM the count of 4
  // ends the batch there, so the unfilled `xmm` is never read.
  static int registers[12] = {UC_X86_REG_EAX,  UC_X86_REG_ECX,  UC_X86_REG_EDX,  UC_X86_REG_EFLAGS,
                              UC_X86_REG_XMM0, UC_X86_REG_XMM1, UC_X86_REG_XMM2, UC_X86_REG_XMM3,
                              UC_X86_REG_XMM4, UC_X86_REG_XMM5, UC_X86_REG_XMM6, UC_X86_REG_XMM7};
  void* values[12] = {&words[0], &words[1], &words[2], &words[3], xmm[0], xmm[1],
                      xmm[2],    xmm[3],    xmm[4],    xmm[5],    xmm[6], xmm[7]};
  uc_reg_write_batch(uc, registers, values, cpu.hasXmm ? 12 : 4);
}

}  // namespace emulated
