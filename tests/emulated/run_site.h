// What each part of the emulator asks of the run it serves: an address named for a
// message, and the run ended with one. The first problem of a run ends it; what its hooks
// say after that follows from it.
#pragma once

#include <stdint.h>

#include <string>

namespace emulated {

class RunSite {
 public:
  // "firstline.exe+0x1318 in .text, at 0x401318 (CopyLineRunSse2,
  // runtime/channels/copy_line_run.h:159)", or where the address lies in the storage or
  // the stack.
  virtual std::string Describe(uint32_t address) const = 0;
  // Where `size` bytes at `address` lie, for a message that has given the address itself:
  // "running 14 bytes past the end of a block of 182 bytes (SysAllocStringByteLen)", "in
  // the stack, 12 bytes below the stack pointer", "in firstline.exe+0x3004 in .bss".
  virtual std::string Place(uint32_t address, uint32_t size) const = 0;
  virtual void Problem(const std::string& what) = 0;

 protected:
  ~RunSite() = default;
};

// What runs at every block of code and at every access the program makes to the storage:
// a few comparisons each, which UBSan's checks make a good part slower. Left out of
// them, and read closely instead; the rest of the emulator keeps the checks.
#define EMULATOR_HOT_PATH __attribute__((no_sanitize("undefined")))

// "1 byte", "16 bytes".
std::string Bytes(uint64_t count);

}  // namespace emulated
