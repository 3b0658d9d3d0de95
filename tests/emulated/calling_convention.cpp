#include "tests/emulated/calling_convention.h"

namespace emulated {

namespace {

constexpr uint32_t kDirectionFlag = 1u << 10;
// CF, PF, AF, ZF, SF and OF.
constexpr uint32_t kArithmeticFlags = 1u << 0 | 1u << 2 | 1u << 4 | 1u << 6 | 1u << 7 | 1u << 11;

}  // namespace

bool ClearDirectionAtCall(uc_engine* uc, const std::string& call, RunSite& site) {
  uint32_t flags = 0;
  uc_reg_read(uc, UC_X86_REG_EFLAGS, &flags);
  if ((flags & kDirectionFlag) == 0) return true;
  site.Problem(call + " with the direction flag set: the calling convention wants it clear at " +
               "every call, or the system's own copies and fills run backwards");
  return false;
}

void LeaveAfterCall(uc_engine* uc, const CpuModel& cpu, bool hasResult, uint32_t result,
                    Junk& junk) {
  uint32_t eax = hasResult ? result : junk.Word();
  uint32_t ecx = junk.Word();
  uint32_t edx = junk.Word();
  uc_reg_write(uc, UC_X86_REG_EAX, &eax);
  uc_reg_write(uc, UC_X86_REG_ECX, &ecx);
  uc_reg_write(uc, UC_X86_REG_EDX, &edx);
  uint32_t flags = 0;
  uc_reg_read(uc, UC_X86_REG_EFLAGS, &flags);
  flags = (flags & ~kArithmeticFlags) | (static_cast<uint32_t>(junk.Next()) & kArithmeticFlags);
  uc_reg_write(uc, UC_X86_REG_EFLAGS, &flags);
  if (!cpu.hasXmm) return;
  static constexpr int kXmm[8] = {UC_X86_REG_XMM0, UC_X86_REG_XMM1, UC_X86_REG_XMM2,
                                  UC_X86_REG_XMM3, UC_X86_REG_XMM4, UC_X86_REG_XMM5,
                                  UC_X86_REG_XMM6, UC_X86_REG_XMM7};
  for (int reg : kXmm) {
    const uint64_t low = (junk.Next() & 7) == 0 ? 0 : junk.Next();
    uint64_t value[2] = {low, low == 0 ? 0 : junk.Next()};
    uc_reg_write(uc, reg, value);
  }
}

}  // namespace emulated
