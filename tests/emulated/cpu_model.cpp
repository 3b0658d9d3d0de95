#include "tests/emulated/cpu_model.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <cstring>

#include "tests/support/printable.h"

namespace emulated {

namespace {

// EDX of CPUID leaf 1: the i686's features (x87, TSC, CX8, CMOV); those the Pentium III
// adds (MMX, FXSR, SSE); and SSE2.
constexpr uint32_t kI686Features = 1u << 0 | 1u << 4 | 1u << 8 | 1u << 15;
constexpr uint32_t kSseFeatures = 1u << 23 | 1u << 24 | 1u << 25;
constexpr uint32_t kSse2Feature = 1u << 26;

// EAX: family 6 for all three; the first of the family, a Pentium III of the first
// model, and a later one.
constexpr CpuModel kModels[] = {
    {"the i686", 0x0611, kI686Features, CpuNeed::kI686, false},
    {"the Pentium III", 0x0672, kI686Features | kSseFeatures, CpuNeed::kSse, true},
    {"the CPU with SSE2", 0x06F6, kI686Features | kSseFeatures | kSse2Feature, CpuNeed::kSse2,
     true},
};

// Unicorn's number for one of the general registers as Capstone numbers it; 0 for others.
int UnicornRegister(int capstone) {
  switch (capstone) {
    case X86_REG_EAX: return UC_X86_REG_EAX;
    case X86_REG_EBX: return UC_X86_REG_EBX;
    case X86_REG_ECX: return UC_X86_REG_ECX;
    case X86_REG_EDX: return UC_X86_REG_EDX;
    case X86_REG_ESI: return UC_X86_REG_ESI;
    case X86_REG_EDI: return UC_X86_REG_EDI;
    case X86_REG_EBP: return UC_X86_REG_EBP;
    case X86_REG_ESP: return UC_X86_REG_ESP;
    default: return 0;
  }
}

}  // namespace

const CpuModel& ModelOf(Cpu cpu) { return kModels[static_cast<size_t>(cpu)]; }

void AnswerCpuid(uc_engine* uc, const CpuModel& cpu) {
  uint32_t leaf = 0;
  uc_reg_read(uc, UC_X86_REG_EAX, &leaf);
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (leaf == 0) {
    eax = 1;  // the highest leaf answered
    std::memcpy(&ebx, "Genu", 4);
    std::memcpy(&edx, "ineI", 4);
    std::memcpy(&ecx, "ntel", 4);
  } else if (leaf == 1) {
    eax = cpu.signature;
    edx = cpu.features;
  }
  uc_reg_write(uc, UC_X86_REG_EAX, &eax);
  uc_reg_write(uc, UC_X86_REG_EBX, &ebx);
  uc_reg_write(uc, UC_X86_REG_ECX, &ecx);
  uc_reg_write(uc, UC_X86_REG_EDX, &edx);
}

void RefuseBlock(const DecodedText& text, const CpuModel& cpu, uint32_t textStart, uint32_t offset,
                 uint32_t size, RunSite& site) {
  // The emulator's blocks run straight through, so each one that begins where .text's
  // sweep found an instruction runs exactly the instructions the sweep found, and a block
  // stopped here runs none of them.
  const uint32_t end = offset + std::max<uint32_t>(size, 1);
  const uint32_t address = textStart + offset;
  auto inside = [&](uint32_t at, const char* how) {
    const DecodedInstruction* holding = text.Holding(at);
    site.Problem("a block of code at " + site.Describe(address) + " " + how +
                 " inside the instruction at " + site.Describe(textStart + holding->offset) + ": " +
                 holding->text +
                 ", as .text decodes from its start; what it runs was not checked against the CPU");
  };
  if (!text.Begins(offset)) return inside(offset, "begins");
  // Checked before its end, as the emulator may decode an instruction it does not have
  // into something shorter.
  if (const DecodedInstruction* lacked = text.FirstBeyond(cpu.offers, offset, end)) {
    const std::string where = site.Describe(textStart + lacked->offset);
    switch (lacked->requirement.need) {
      case CpuNeed::kUndecoded:
        return site.Problem("a block of code at " + site.Describe(address) + " runs the " +
                            lacked->text + " at " + where + ", which decodes as no instruction");
      case CpuNeed::kRing0:
        return site.Problem(std::string(cpu.name) + " refuses " + lacked->text + " (" +
                            lacked->requirement.extension + "), " + lacked->requirement.why +
                            ", at " + where);
      default:
        return site.Problem(std::string(cpu.name) + " lacks " + lacked->text + " (" +
                            lacked->requirement.extension + "), at " + where);
    }
  }
  if (end > text.size()) {
    return site.Problem("a block of code at " + site.Describe(address) +
                        " runs past the end of .text's code");
  }
  inside(end, "ends");
}

bool OperandAddress(uc_engine* uc, const MemoryOperand& operand, uint32_t& address) {
  uint64_t at = static_cast<uint64_t>(operand.displacement);
  for (const auto& [reg, scale] :
       {std::pair{operand.base, 1}, std::pair{operand.index, operand.scale}}) {
    if (reg == 0) continue;
    const int unicorn = UnicornRegister(reg);
    uint32_t value = 0;
    if (unicorn == 0 || uc_reg_read(uc, unicorn, &value) != UC_ERR_OK) return false;
    at += uint64_t{value} * static_cast<uint64_t>(scale);
  }
  address = static_cast<uint32_t>(at);
  return true;
}

void AlignedOperand(uc_engine* uc, const CpuModel& cpu, const DecodedInstruction& instruction,
                    uint32_t address, RunSite& site) {
  const MemoryOperand& operand = instruction.memory[instruction.alignedOperand];
  uint32_t at = 0;
  if (!OperandAddress(uc, operand, at)) {
    site.Problem("the operand of " + instruction.text + " at " + site.Describe(address) +
                 " names a register the emulator cannot read, so its alignment is unknown");
    return;
  }
  if (at % instruction.alignment == 0) return;
  site.Problem(std::string(cpu.name) + " faults (#GP) on " + instruction.text + ", whose " +
               Bytes(operand.size) + " at " + Hex(at) + ", " + site.Place(at, operand.size) +
               ", begin " + Bytes(at % instruction.alignment) + " past a " +
               std::to_string(instruction.alignment) + "-byte boundary, at " +
               site.Describe(address));
}

}  // namespace emulated
