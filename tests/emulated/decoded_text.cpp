#include "tests/emulated/decoded_text.h"

#include <capstone/capstone.h>

#include <cstdio>

namespace emulated {

namespace {

CpuRequirement Needs(CpuNeed need, const char* extension) { return {need, extension, nullptr}; }

// What no program may run at ring 3, and why.
constexpr CpuRequirement kPrivileged{CpuNeed::kRing0, "privileged", "as every CPU does at ring 3"};
constexpr CpuRequirement kPortIo{CpuNeed::kRing0, "port I/O",
                                 "as every CPU does at ring 3 without the I/O privilege, which "
                                 "Windows gives no program"};
constexpr CpuRequirement kInterruptGate{CpuNeed::kRing0, "an interrupt gate",
                                        "the system's own way into its kernel, not a program's"};

// What Capstone's group says. Groups that name no extension (jumps, calls, CMOV, the
// x87, modes) say nothing.
CpuRequirement FromGroup(uint8_t group) {
  switch (group) {
    case X86_GRP_MMX: return Needs(CpuNeed::kMmx, "MMX");
    case X86_GRP_SSE1: return Needs(CpuNeed::kSse, "SSE");
    case X86_GRP_SSE2: return Needs(CpuNeed::kSse2, "SSE2");
    case X86_GRP_SSE3: return Needs(CpuNeed::kBeyond, "SSE3");
    case X86_GRP_SSSE3: return Needs(CpuNeed::kBeyond, "SSSE3");
    case X86_GRP_SSE41: return Needs(CpuNeed::kBeyond, "SSE4.1");
    case X86_GRP_SSE42: return Needs(CpuNeed::kBeyond, "SSE4.2");
    case X86_GRP_SSE4A: return Needs(CpuNeed::kBeyond, "SSE4a");
    case X86_GRP_3DNOW: return Needs(CpuNeed::kBeyond, "3DNow!");
    case X86_GRP_AVX: return Needs(CpuNeed::kBeyond, "AVX");
    case X86_GRP_AVX2: return Needs(CpuNeed::kBeyond, "AVX2");
    case X86_GRP_AVX512:
    case X86_GRP_CDI:
    case X86_GRP_ERI:
    case X86_GRP_PFI:
    case X86_GRP_DQI:
    case X86_GRP_BWI:
    case X86_GRP_VLX: return Needs(CpuNeed::kBeyond, "AVX-512");
    case X86_GRP_FMA: return Needs(CpuNeed::kBeyond, "FMA");
    case X86_GRP_FMA4: return Needs(CpuNeed::kBeyond, "FMA4");
    case X86_GRP_F16C: return Needs(CpuNeed::kBeyond, "F16C");
    case X86_GRP_XOP: return Needs(CpuNeed::kBeyond, "XOP");
    case X86_GRP_AES: return Needs(CpuNeed::kBeyond, "AES");
    case X86_GRP_PCLMUL: return Needs(CpuNeed::kBeyond, "PCLMULQDQ");
    case X86_GRP_SHA: return Needs(CpuNeed::kBeyond, "SHA");
    case X86_GRP_BMI: return Needs(CpuNeed::kBeyond, "BMI");
    case X86_GRP_BMI2: return Needs(CpuNeed::kBeyond, "BMI2");
    case X86_GRP_TBM: return Needs(CpuNeed::kBeyond, "TBM");
    case X86_GRP_ADX: return Needs(CpuNeed::kBeyond, "ADX");
    case X86_GRP_RTM: return Needs(CpuNeed::kBeyond, "RTM");
    case X86_GRP_HLE: return Needs(CpuNeed::kBeyond, "HLE");
    case X86_GRP_FSGSBASE: return Needs(CpuNeed::kBeyond, "FSGSBASE");
    case X86_GRP_SGX: return Needs(CpuNeed::kBeyond, "SGX");
    case X86_GRP_SMAP: return Needs(CpuNeed::kBeyond, "SMAP");
    case X86_GRP_VM: return Needs(CpuNeed::kBeyond, "VMX");
    default: return {};
  }
}

// Where Capstone's groups are silent or say less than the instruction needs. Its group
// for the SSE integer instructions on MMX registers is MMX's, and for the SSE2 ones
// MMX's too; the x87's fisttp came with SSE3; the rest carry no group at all.
CpuRequirement FromInstruction(unsigned id) {
  switch (id) {
    case X86_INS_FXSAVE:
    case X86_INS_FXRSTOR: return Needs(CpuNeed::kSse, "FXSR");
    case X86_INS_PMINUB:
    case X86_INS_PMAXUB:
    case X86_INS_PMINSW:
    case X86_INS_PMAXSW:
    case X86_INS_PAVGB:
    case X86_INS_PAVGW:
    case X86_INS_PMULHUW:
    case X86_INS_PSADBW:
    case X86_INS_PSHUFW:
    case X86_INS_PEXTRW:
    case X86_INS_PINSRW:
    case X86_INS_PMOVMSKB:
    case X86_INS_MASKMOVQ:
    case X86_INS_MOVNTQ: return Needs(CpuNeed::kSse, "SSE");
    case X86_INS_PADDQ:
    case X86_INS_PSUBQ:
    case X86_INS_PMULUDQ: return Needs(CpuNeed::kSse2, "SSE2");
    case X86_INS_FISTTP: return Needs(CpuNeed::kBeyond, "SSE3");
    case X86_INS_POPCNT: return Needs(CpuNeed::kBeyond, "POPCNT");
    case X86_INS_LZCNT: return Needs(CpuNeed::kBeyond, "LZCNT");
    case X86_INS_TZCNT: return Needs(CpuNeed::kBeyond, "BMI");
    case X86_INS_CRC32: return Needs(CpuNeed::kBeyond, "SSE4.2");
    case X86_INS_MOVBE: return Needs(CpuNeed::kBeyond, "MOVBE");
    case X86_INS_RDRAND: return Needs(CpuNeed::kBeyond, "RDRAND");
    case X86_INS_RDSEED: return Needs(CpuNeed::kBeyond, "RDSEED");
    case X86_INS_RDTSCP: return Needs(CpuNeed::kBeyond, "RDTSCP");
    case X86_INS_PREFETCHW: return Needs(CpuNeed::kBeyond, "PRFCHW");
    case X86_INS_CLFLUSHOPT: return Needs(CpuNeed::kBeyond, "CLFLUSHOPT");
    case X86_INS_CLWB: return Needs(CpuNeed::kBeyond, "CLWB");
    case X86_INS_CMPXCHG16B: return Needs(CpuNeed::kBeyond, "CX16");
    case X86_INS_XTEST: return Needs(CpuNeed::kBeyond, "RTM");
    case X86_INS_RDFSBASE:
    case X86_INS_RDGSBASE:
    case X86_INS_WRFSBASE:
    case X86_INS_WRGSBASE: return Needs(CpuNeed::kBeyond, "FSGSBASE");
    case X86_INS_XGETBV:
    case X86_INS_XSETBV:
    case X86_INS_XSAVE:
    case X86_INS_XSAVEC:
    case X86_INS_XSAVEOPT:
    case X86_INS_XSAVES:
    case X86_INS_XRSTOR:
    case X86_INS_XRSTORS: return Needs(CpuNeed::kBeyond, "XSAVE");
    case X86_INS_SYSENTER: return Needs(CpuNeed::kBeyond, "SEP");
    case X86_INS_SYSCALL: return Needs(CpuNeed::kBeyond, "SYSCALL");
    default: return {};
  }
}

// What no program may run at ring 3, where Windows runs it, whatever the CPU: the
// privileged instructions (Unicorn runs them, for it runs at ring 0), port I/O (the
// system gives a program no I/O privilege), and the interrupts that are the system's own
// gates; a breakpoint (int3) is the one a program may raise. Capstone's group for the
// privileged instructions misses some and takes in others that a program may run (a
// load of a segment register, rdtscp), so the list is ours.
CpuRequirement AtRing3(const cs_insn& instruction) {
  const cs_x86& x86 = instruction.detail->x86;
  switch (instruction.id) {
    case X86_INS_CLI:
    case X86_INS_STI:
    case X86_INS_HLT:
    case X86_INS_CLTS:
    case X86_INS_INVD:
    case X86_INS_WBINVD:
    case X86_INS_INVLPG:
    case X86_INS_INVLPGA:
    case X86_INS_INVPCID:
    case X86_INS_LGDT:
    case X86_INS_LIDT:
    case X86_INS_LLDT:
    case X86_INS_LTR:
    case X86_INS_LMSW:
    case X86_INS_RDMSR:
    case X86_INS_WRMSR:
    case X86_INS_RDPMC:
    case X86_INS_SYSEXIT:
    case X86_INS_SYSRET:
    case X86_INS_SWAPGS:
    case X86_INS_MONITOR:
    case X86_INS_MWAIT:
    case X86_INS_RSM:
    case X86_INS_STAC:
    case X86_INS_CLAC: return kPrivileged;
    case X86_INS_IN:
    case X86_INS_OUT:
    case X86_INS_INSB:
    case X86_INS_INSW:
    case X86_INS_INSD:
    case X86_INS_OUTSB:
    case X86_INS_OUTSW:
    case X86_INS_OUTSD: return kPortIo;
    case X86_INS_INT1: return kInterruptGate;
    case X86_INS_INT:
      if (x86.op_count == 1 && x86.operands[0].type == X86_OP_IMM && x86.operands[0].imm == 3) {
        return {};
      }
      return kInterruptGate;
    default: break;
  }
  // A move to or from a control or debug register.
  for (uint8_t i = 0; i < x86.op_count; ++i) {
    const cs_x86_op& op = x86.operands[i];
    if (op.type == X86_OP_REG && ((op.reg >= X86_REG_CR0 && op.reg <= X86_REG_CR15) ||
                                  (op.reg >= X86_REG_DR0 && op.reg <= X86_REG_DR15))) {
      return kPrivileged;
    }
  }
  return {};
}

// What the registers it reads or writes say, the implicit ones among them: the MMX
// registers need MMX, the XMM ones SSE, the wider ones and the mask registers AVX.
CpuRequirement FromRegister(uint16_t reg) {
  if (reg >= X86_REG_MM0 && reg <= X86_REG_MM7) return Needs(CpuNeed::kMmx, "MMX");
  if (reg >= X86_REG_XMM0 && reg <= X86_REG_XMM31) return Needs(CpuNeed::kSse, "SSE");
  if ((reg >= X86_REG_YMM0 && reg <= X86_REG_ZMM31) || (reg >= X86_REG_K0 && reg <= X86_REG_K7)) {
    return Needs(CpuNeed::kBeyond, "AVX");
  }
  return {};
}

void Raise(CpuRequirement& requirement, const CpuRequirement& more) {
  if (more.need > requirement.need) requirement = more;
}

CpuRequirement RequirementOf(csh handle, const cs_insn& instruction) {
  // A spin-wait hint that every x86 runs as a plain nop, whatever Capstone's group says.
  if (instruction.id == X86_INS_PAUSE) return {};
  CpuRequirement requirement;
  const cs_detail& detail = *instruction.detail;
  for (uint8_t i = 0; i < detail.groups_count; ++i) Raise(requirement, FromGroup(detail.groups[i]));
  Raise(requirement, FromInstruction(instruction.id));
  Raise(requirement, AtRing3(instruction));
  cs_regs read, written;
  uint8_t readCount = 0, writtenCount = 0;
  if (cs_regs_access(handle, &instruction, read, &readCount, written, &writtenCount) == CS_ERR_OK) {
    for (uint8_t i = 0; i < readCount; ++i) Raise(requirement, FromRegister(read[i]));
    for (uint8_t i = 0; i < writtenCount; ++i) Raise(requirement, FromRegister(written[i]));
  }
  return requirement;
}

bool HasGroup(const cs_detail& detail, uint8_t group) {
  for (uint8_t i = 0; i < detail.groups_count; ++i) {
    if (detail.groups[i] == group) return true;
  }
  return false;
}

// Which memory operand the CPU faults on off a 16-byte boundary, into `decoded`. Every
// legacy SSE form with a 16-byte memory operand demands it, but for the loads and stores
// made to take any address (movups, movupd, movdqu, lddqu; maskmovdqu's is implicit); the
// VEX forms demand it only of their own aligned moves, which no CPU of the range has.
// fxsave and fxrstor work on 512 bytes on a 16-byte boundary, whatever size Capstone
// gives their operand.
void FindAlignment(const cs_insn& instruction, DecodedInstruction& decoded) {
  const cs_detail& detail = *instruction.detail;
  if (decoded.memory.empty()) return;
  if (instruction.id == X86_INS_FXSAVE || instruction.id == X86_INS_FXRSTOR) {
    decoded.memory[0].size = 512;
    decoded.alignment = 16;
    decoded.alignedOperand = 0;
    return;
  }
  for (uint8_t group : {X86_GRP_AVX, X86_GRP_AVX2, X86_GRP_AVX512, X86_GRP_FMA, X86_GRP_FMA4,
                        X86_GRP_F16C, X86_GRP_XOP}) {
    if (HasGroup(detail, group)) return;
  }
  switch (instruction.id) {
    case X86_INS_MOVUPS:
    case X86_INS_MOVUPD:
    case X86_INS_MOVDQU:
    case X86_INS_LDDQU: return;
    default: break;
  }
  for (size_t i = 0; i < decoded.memory.size(); ++i) {
    if (decoded.memory[i].size == 16) {
      decoded.alignment = 16;
      decoded.alignedOperand = i;
      return;
    }
  }
}

}  // namespace

bool DecodedText::Decode(const uint8_t* code, uint32_t size, uint32_t address, std::string& error) {
  csh handle = 0;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK ||
      cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON) != CS_ERR_OK) {
    error = "cannot start the decoder of the program's code";
    if (handle != 0) cs_close(&handle);
    return false;
  }
  size_ = size;
  instructions_.clear();
  holding_.assign(size, -1);
  starts_.assign(size + 1, 0);
  cs_insn* instruction = cs_malloc(handle);
  uint32_t offset = 0;
  while (offset < size) {
    const uint8_t* at = code + offset;
    size_t left = size - offset;
    uint64_t where = address + offset;
    DecodedInstruction decoded{offset, 1, {CpuNeed::kUndecoded, nullptr}, "", {}};
    if (cs_disasm_iter(handle, &at, &left, &where, instruction)) {
      decoded.size = instruction->size;
      decoded.requirement = RequirementOf(handle, *instruction);
      decoded.text = std::string(instruction->mnemonic) +
                     (instruction->op_str[0] != '\0' ? std::string(" ") + instruction->op_str : "");
      const cs_x86& x86 = instruction->detail->x86;
      for (uint8_t i = 0; i < x86.op_count; ++i) {
        const cs_x86_op& op = x86.operands[i];
        if (op.type != X86_OP_MEM) continue;
        decoded.memory.push_back({op.mem.base, op.mem.index, op.mem.scale, op.mem.disp, op.size});
      }
      FindAlignment(*instruction, decoded);
    } else {
      char byte[16];
      std::snprintf(byte, sizeof byte, "byte 0x%02x", code[offset]);
      decoded.text = byte;
    }
    starts_[offset] = 1;
    for (uint32_t i = 0; i < decoded.size; ++i) {
      holding_[offset + i] = static_cast<int32_t>(instructions_.size());
    }
    offset += decoded.size;
    instructions_.push_back(std::move(decoded));
  }
  starts_[size] = 1;  // the end: a block may run up to it
  cs_free(instruction, 1);
  cs_close(&handle);

  for (size_t offered = 0; offered < kCpuNeeds; ++offered) {
    std::vector<uint32_t>& next = nextBeyond_[offered];
    next.assign(size + 1, size + 1);
    for (uint32_t i = size; i-- > 0;) {
      next[i] = next[i + 1];
      if (starts_[i] && static_cast<size_t>(Holding(i)->requirement.need) > offered) next[i] = i;
    }
  }
  return true;
}

const DecodedInstruction* DecodedText::StartingAt(uint32_t offset) const {
  if (offset >= size_ || !starts_[offset]) return nullptr;
  return &instructions_[holding_[offset]];
}

const DecodedInstruction* DecodedText::Holding(uint32_t offset) const {
  if (offset >= size_) return nullptr;
  return &instructions_[holding_[offset]];
}

std::vector<const DecodedInstruction*> DecodedText::AlignmentChecked() const {
  std::vector<const DecodedInstruction*> checked;
  for (const DecodedInstruction& instruction : instructions_) {
    if (instruction.alignment != 0) checked.push_back(&instruction);
  }
  return checked;
}

const DecodedInstruction* DecodedText::FirstBeyond(CpuNeed offered, uint32_t from,
                                                   uint32_t to) const {
  if (from >= size_) return nullptr;
  const uint32_t next = nextBeyond_[static_cast<size_t>(offered)][from];
  return next < to && next < size_ ? Holding(next) : nullptr;
}

}  // namespace emulated
