// What a run's messages say of an address (the image, its section, the function and source
// line from the copy with debug information; the block of storage it lies in or near;
// where it lies in the stack) and of a bad access (how wide, where, and the instruction
// that made it).
#include "tests/emulated/shipped_pe32.h"
#include "tests/support/printable.h"

namespace emulated {

std::string Bytes(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string ShippedPe32::Describe(uint32_t address) const {
  if (storage_.Contains(address)) {
    return Hex(address) + " (" + storage_.AgainstBlocks(address, 1) + ")";
  }
  if (stack_.InReserve(address)) return Hex(address) + " (" + StackPlace(address) + ")";
  const Region* region = memory_.RegionOf(address, 1);
  if (region == nullptr) return Hex(address) + " (mapped nowhere)";
  if (region->guest != kLoadBase) return Hex(address) + " (" + region->name + ")";
  uint32_t rva = address - kLoadBase;
  std::string where = "firstline.exe+" + Hex(rva);
  for (const Pe32Section& section : image_.sections) {
    if (rva >= section.rva && rva < section.rva + RoundUp(section.virtualSize)) {
      where += " in " + section.name;
      if (section.executable) {
        where += ", at " + debugCopy_.Where(image_.preferredBase + rva);
      }
    }
  }
  return where;
}

std::string ShippedPe32::Place(uint32_t address, uint32_t size) const {
  if (storage_.Contains(address)) return storage_.AgainstBlocks(address, size);
  if (stack_.InReserve(address)) return "in " + StackPlace(address);
  return "in " + Describe(address);
}

std::string ShippedPe32::StackPlace(uint32_t address) const {
  const uint32_t guard = stack_.guardPage();
  std::string where;
  if (address >= guard + kPage) {
    uint32_t esp = 0;
    uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
    where = address >= esp ? Bytes(address - esp) + " above the stack pointer"
                           : Bytes(esp - address) + " below the stack pointer";
  } else if (address >= guard) {
    where = "in its guard page";
  } else {
    where = Bytes(guard - address) + " below its guard page";
  }
  return "the stack, " + where;
}

bool ShippedPe32::Accesses(const DecodedInstruction& instruction, uint32_t& address,
                           uint32_t& size) const {
  for (const MemoryOperand& operand : instruction.memory) {
    uint32_t at = 0;
    if (OperandAddress(uc_, operand, at) && at <= address &&
        uint64_t{address} + size <= uint64_t{at} + operand.size) {
      address = at;
      size = operand.size;
      return true;
    }
  }
  return false;
}

std::string ShippedPe32::AccessProblem(bool write, uint32_t address, uint32_t size,
                                       uint32_t eip) const {
  // Unicorn says where the program is as of the last instruction that told it, which for
  // an SSE load or store can be one before it; and it reports a wide access in parts. So
  // the instruction is the one of the running block, from there on, whose memory operand
  // holds the access by the registers as they are, and that operand says how wide it is.
  const uint32_t start = textStart_ + runningBlock_;
  const uint32_t end = start + runningBlockSize_;
  uint32_t from = eip >= start && eip < end ? eip : start;
  uint32_t operand = address;
  uint32_t width = size;
  for (int pass = 0; pass < 2 && runningBlockSize_ != 0; ++pass, from = start) {
    for (uint32_t at = from; at < end;) {
      const DecodedInstruction* instruction = text_.StartingAt(at - textStart_);
      if (instruction == nullptr) break;
      if (Accesses(*instruction, operand, width)) {
        eip = at;
        pass = 2;
        break;
      }
      at += instruction->size;
    }
  }
  std::string made;
  if (eip >= textStart_ && eip < textEnd_) {
    if (const DecodedInstruction* instruction = text_.StartingAt(eip - textStart_)) {
      made = ": " + instruction->text;
    }
  }
  return std::string(write ? "a write of " : "a read of ") + Bytes(width) + " at " + Hex(operand) +
         ", " + Place(operand, width) + ", by the instruction at " + Describe(eip) + made;
}

}  // namespace emulated
