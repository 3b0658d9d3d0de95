// How a call of the emulated program's reaches the scripted system: each import slot
// points at a stub of its own, whose hook serves the call from the function of that name
// (served_imports.h) once the call has kept the convention (calling_convention.h): the
// stdcall arguments read from the stack, pointers turned into this process's, the result
// in EAX, the stub's `ret n` taking the arguments off. And what the system reads and
// writes for the program while it serves a call, held to what the program may hand it.
#include <cstring>

#include "tests/emulated/calling_convention.h"
#include "tests/emulated/served_imports.h"
#include "tests/emulated/shipped_pe32.h"
#include "tests/support/printable.h"

namespace emulated {

namespace {

constexpr uint32_t kImageBase = ShippedPe32::kLoadBase;
// The most arguments a served function takes.
constexpr int kMostArguments = 8;

}  // namespace

bool ShippedPe32::BuildStubs(uint8_t* image, std::string& error) {
  std::vector<uint8_t> stubs(kPage, 0xCC);
  const uint32_t imageSize = RoundUp(image_.sizeOfImage);
  for (size_t i = 0; i < image_.imports.size(); ++i) {
    const Pe32Import& import = image_.imports[i];
    uint32_t stub = kStubBase + kStubBytes * static_cast<uint32_t>(i);
    if (import.slotRva > imageSize - 4 || (i + 2) * kStubBytes > kPage) {
      error = "the import slot of " + import.function + " lies outside the image";
      return false;
    }
    std::memcpy(image + import.slotRva, &stub, 4);
    served_.push_back(FindServedImport(import.function));
    if (const ServedImport* served = served_.back()) {
      uint16_t popped = static_cast<uint16_t>(4 * served->arguments);
      stubs[kStubBytes * i] = 0xC2;  // ret n
      std::memcpy(&stubs[kStubBytes * i + 1], &popped, 2);
    }
  }
  entryReturn_ = kStubBase + kStubBytes * static_cast<uint32_t>(image_.imports.size());
  Region* page = memory_.Add(uc_, "the import stubs", kStubBase, kPage, UC_PROT_READ | UC_PROT_EXEC,
                             nullptr, true, error);
  if (page == nullptr) return false;
  std::memcpy(page->host, stubs.data(), stubs.size());
  return true;
}

bool ShippedPe32::CalledThroughSlot(uint32_t back, uint32_t stub, const Pe32Import& import) {
  // `call [slot]`, or `call reg` with the slot's value in the register, right before the
  // return address, in the program's code.
  if (back < textStart_ + 6 || back > textEnd_) return false;
  const uint8_t* code = imageMemory_ + (back - kImageBase);
  const uint32_t slot = kImageBase + import.slotRva;
  if (code[-6] == 0xFF && code[-5] == 0x15 && ReadU32(code - 4) == slot) return true;
  if (code[-2] == 0xFF && (code[-1] & 0xF8) == 0xD0) {
    static const int kRegisters[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                                      UC_X86_REG_EBX, UC_X86_REG_ESP, UC_X86_REG_EBP,
                                      UC_X86_REG_ESI, UC_X86_REG_EDI};
    uint32_t target = 0;
    uc_reg_read(uc_, kRegisters[code[-1] & 7], &target);
    return target == stub;
  }
  return false;
}

void ShippedPe32::ServeImport(uint32_t stub) {
  if (run_ == nullptr || stopped_) return;
  if (stub == entryReturn_) {
    Problem("the entry point returned instead of calling ExitProcess");
    return;
  }
  const uint32_t index = (stub - kStubBase) / kStubBytes;
  if ((stub - kStubBase) % kStubBytes != 0 || index >= image_.imports.size()) {
    Problem("the program ran the import stubs at " + Hex(stub) + ", which stand for no import");
    return;
  }
  const Pe32Import& import = image_.imports[index];
  uint32_t esp = 0;
  uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
  if (!stack_.Holds(esp, 4)) {
    Problem(import.function + " called with the stack at " + Hex(esp));
    return;
  }
  const uint32_t back = ReadU32(stack_.Host(esp));
  if (!CalledThroughSlot(back, stub, import)) {
    Problem(import.library + "!" + import.function + " reached other than by a call through its " +
            "slot: the return address is " + Describe(back));
    return;
  }
  const ServedImport* served = served_[index];
  if (served == nullptr) {
    Problem("firstline.exe called " + import.library + "!" + import.function +
            ", which the scripted system does not know, from " + Describe(back));
    return;
  }
  uint32_t flags = 0;
  uc_reg_read(uc_, UC_X86_REG_EFLAGS, &flags);
  if (!DirectionClearAtCall(flags)) {
    Problem(DirectionSetAtCall(import.library + "!" + import.function + " called from " +
                               Describe(back)));
    return;
  }
  uint32_t arguments[kMostArguments] = {};
  const uint32_t frame = esp + 4;
  if (served->arguments > kMostArguments ||
      !stack_.Holds(frame, static_cast<uint32_t>(4 * served->arguments))) {
    Problem(import.function + "'s arguments lie outside the stack, at " + Hex(frame));
    return;
  }
  std::memcpy(arguments, stack_.Host(frame), sizeof(uint32_t) * served->arguments);
  // The system's own frames run below the caller's stack pointer while it serves the call.
  stack_.DirtyBelow(esp, junk_);
  uint32_t result = 0;
  callStack_ = esp;
  storage_.SetServing(&import.function);
  const bool servedWell = served->serve(*this, arguments, result);
  storage_.SetServing(nullptr);
  callStack_ = 0;
  if (!servedWell) {
    if (run_ != nullptr && !run_->problems.empty()) {
      run_->problems.back() += ", called from " + Describe(back);
    }
    return;
  }
  if (scripted::Os().exited) {
    Stop();
    return;
  }
  LeaveAfterCall(uc_, *cpu_, flags, served->hasResult, result, junk_);
}

void* ShippedPe32::GuestBytes(uint32_t address, uint32_t size, bool writable,
                              const std::string& what) {
  Region* region = memory_.RegionOf(address, size);
  bool allowed = region != nullptr && region->guest != kImageBase &&
                 (region->perms & UC_PROT_READ) != 0 &&
                 (!writable || (region->perms & UC_PROT_WRITE) != 0);
  if (region != nullptr && region->guest == kImageBase) {
    // In the image: the section's own protection decides.
    uint32_t rva = address - kImageBase;
    for (const Pe32Section& section : image_.sections) {
      if (rva >= section.rva &&
          rva - section.rva + uint64_t{size} <= RoundUp(section.virtualSize)) {
        allowed = section.readable && (!writable || section.writable);
      }
    }
  }
  // In the stack: only what is committed.
  if (allowed && stack_.InReserve(address)) allowed = stack_.Holds(address, size);
  if (!allowed) {
    Problem(what + ": " + Bytes(size) + " at " + Describe(address) + ", which " +
            (writable ? "the system could not write" : "the system could not read"));
    return nullptr;
  }
  // In the storage the system hands out: all of one block the program holds, as the
  // system knows its blocks to the byte.
  if (storage_.Contains(address) && storage_.HoldingBytes(address, size) == nullptr) {
    Problem(what + ": " + Bytes(size) + " at " + Hex(address) + ", " +
            storage_.AgainstBlocks(address, size) + ", which the system could not " +
            (writable ? "write" : "read"));
    return nullptr;
  }
  // Below the stack pointer of the call, the system's own frames overwrite whatever the
  // program left there.
  if (callStack_ != 0 && stack_.InReserve(address) && address < callStack_) {
    Problem(what + ": " + Bytes(size) + " at " + Hex(address) + ", " + Bytes(callStack_ - address) +
            " below the stack pointer at the call: the dead " +
            "stack, where the system's own frames run");
    return nullptr;
  }
  return region->host + (address - region->guest);
}

const char* ShippedPe32::GuestString(uint32_t address, const std::string& what) {
  if (GuestBytes(address, 1, false, what) == nullptr) return nullptr;
  const Region* region = memory_.RegionOf(address, 1);
  const uint8_t* start = region->host + (address - region->guest);
  uint32_t room = region->size - (address - region->guest);
  std::string within = region->name;
  if (storage_.Contains(address)) {
    const GuestStorage::Block& block = *storage_.HoldingBytes(address, 1);
    room = block.start + block.size - address;
    within = "the end of a block of " + Bytes(block.size) + " (" + *block.obtainedBy + ")";
  }
  const void* end = std::memchr(start, 0, room);
  if (end == nullptr) {
    Problem(what + " at " + Describe(address) + " runs past " + within + " without a NUL");
    return nullptr;
  }
  return reinterpret_cast<const char*>(start);
}

void* ShippedPe32::Opaque(uint32_t value) const {
  const Region* region = memory_.RegionOf(value, 0);
  if (value == 0 || region == nullptr) return reinterpret_cast<void*>(uintptr_t{value});
  return region->host + (value - region->guest);
}

uint32_t ShippedPe32::GuestAddress(const void* pointer, const std::string& what) {
  if (pointer == nullptr) return 0;
  uint32_t address = 0;
  if (memory_.GuestOf(pointer, address)) return address;
  uintptr_t value = reinterpret_cast<uintptr_t>(pointer);
  if (value > 0xFFFFFFFFu) {
    Problem(what + " is a pointer of this process's, not the program's");
    return 0;
  }
  return static_cast<uint32_t>(value);
}

uint32_t ShippedPe32::PlaceString(const std::string& text, const std::string& what) {
  if (text.size() + 1 > strings_->size - stringsNext_) {
    Problem(what + " of " + std::to_string(text.size()) + " bytes does not fit the " +
            std::to_string(strings_->size) + " the emulator keeps for the system's strings");
    return 0;
  }
  std::memcpy(strings_->host + stringsNext_, text.c_str(), text.size() + 1);
  uint32_t address = strings_->guest + stringsNext_;
  stringsNext_ += static_cast<uint32_t>(text.size()) + 1;
  return address;
}

}  // namespace emulated
