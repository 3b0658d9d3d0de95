// The PE32's code decoded once, at load, each instruction with what it needs of the CPU
// and what the CPU faults on: so that a run on a CPU that lacks it ends at the block that
// would run it, rather than the emulator running it all the same (Unicorn runs SSE2
// whatever CPUID says, and ring-0 instructions, for it runs at ring 0), and so that an
// operand the CPU would fault on for its alignment is known before any run (Unicorn
// never faults on one). The link script puts code alone in .text, so one sweep from its
// start finds every instruction; the emulator holds each block it runs to that sweep, so
// that code reached in the middle of an instruction cannot run unchecked.
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "tests/emulated/run_site.h"

namespace emulated {

// What an instruction needs of the CPU, from least to most. Each CPU the emulator models
// offers everything up to a point in this order (cpu_model.h): the i686 the i686 alone,
// the Pentium III up to SSE, the CPU with SSE2 everything up to SSE2.
enum class CpuNeed : uint8_t {
  kI686,  // the i686's integer instructions with CMOV, and the x87's
  kMmx,
  kSse,  // and FXSR (fxsave, fxrstor), which every CPU with SSE has
  kSse2,
  kBeyond,  // what no CPU of the range offers: SSE3 and later, AVX, BMI, POPCNT, SEP...
  // What a program at ring 3 faults on, on every CPU: the privileged instructions, port
  // I/O, and interrupts other than the breakpoint, which are the system's gates.
  kRing0,
  kUndecoded,  // a byte that decodes as no instruction
};
inline constexpr size_t kCpuNeeds = 7;

struct CpuRequirement {
  CpuNeed need = CpuNeed::kI686;
  // What it needs beyond the i686, as "SSE2", or what it is that no program may run, as
  // "privileged"; null for none.
  const char* extension = nullptr;
  // For what no program may run, why, as "as every CPU does at ring 3".
  const char* why = nullptr;
};

// A memory operand the instruction names, as a message computes its address.
struct MemoryOperand {
  int base = 0;  // Capstone's register numbers; 0 for none
  int index = 0;
  int scale = 1;
  int64_t displacement = 0;
  uint32_t size = 0;  // bytes
};

struct DecodedInstruction {
  uint32_t offset;  // from the start of the code
  uint32_t size;
  CpuRequirement requirement;
  std::string text;  // as "pxor xmm0, xmm0"
  std::vector<MemoryOperand> memory;
  // The memory operand the CPU faults on (#GP) unless it lies on a boundary of
  // `alignment` bytes, an index into `memory`; alignment 0 where there is none. The
  // legacy SSE and SSE2 forms with a 16-byte operand (the non-temporal stores among them)
  // other than the unaligned loads and stores; and fxsave and fxrstor's 512-byte area.
  uint32_t alignment = 0;
  size_t alignedOperand = 0;
};

class DecodedText {
 public:
  // Decodes `size` bytes of code that begin at guest address `address`. Bytes that decode
  // as no instruction become one-byte instructions of CpuNeed::kUndecoded, and the sweep
  // goes on after them. False, with the reason, only when the decoder cannot start.
  bool Decode(const uint8_t* code, uint32_t size, uint32_t address, std::string& error);

  uint32_t size() const { return size_; }
  // Whether an instruction begins at `offset`, or `offset` is the end of the code.
  bool Begins(uint32_t offset) const { return offset <= size_ && starts_[offset]; }
  // The instruction that begins at `offset`; null where none does.
  const DecodedInstruction* StartingAt(uint32_t offset) const;
  // The instruction that holds the byte at `offset`; null past the end.
  const DecodedInstruction* Holding(uint32_t offset) const;
  // Whether [from, to) begins and ends where instructions do and holds none that needs
  // more than `offered`. In constant time: runs ask it of every block they run.
  EMULATOR_HOT_PATH bool RunsOn(CpuNeed offered, uint32_t from, uint32_t to) const {
    return to <= size_ && starts_[from] && starts_[to] &&
           nextBeyond_[static_cast<size_t>(offered)][from] >= to;
  }
  // The first instruction that begins in [from, to) and needs more than `offered`; null
  // when there is none.
  const DecodedInstruction* FirstBeyond(CpuNeed offered, uint32_t from, uint32_t to) const;
  // Every instruction with an operand the CPU faults on for its alignment, in order.
  std::vector<const DecodedInstruction*> AlignmentChecked() const;

 private:
  uint32_t size_ = 0;
  std::vector<DecodedInstruction> instructions_;
  std::vector<int32_t> holding_;  // per byte, the index of the instruction holding it
  std::vector<uint8_t> starts_;   // per byte and the end, whether an instruction begins there
  // Per CpuNeed offered, per byte and the end: the offset of the first instruction at or
  // after it that needs more; past the end where none does.
  std::array<std::vector<uint32_t>, kCpuNeeds> nextBeyond_;
};

}  // namespace emulated
