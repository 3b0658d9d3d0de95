// What the copy of the shipped build with debug information (firstline-debug.exe, the
// same code at the same addresses, with DWARF 4 beside it) tells the emulator that the
// stripped PE32 cannot: where the run-time keeps its process-wide state and how that
// state is laid out, and which function and source line an address belongs to. Read
// with the MinGW toolchain's objdump and addr2line; nothing of it is restated here.
#pragma once

#include <stdint.h>

#include <map>
#include <string>

#include "tests/emulated/pe32_image.h"

namespace emulated {

// Addresses at the image's preferred base.
struct RunTimeLayout {
  uint32_t processState = 0;
  uint32_t gateLock = 0;  // offsets into ProcessState
  uint32_t channelListLock = 0;
  uint32_t openLock = 0;
  uint32_t channelListHead = 0;
  uint32_t channelNext = 0;  // the offset of `next` in a Channel
};

class DebugCopy {
 public:
  // Reads the copy at `path` and proves it the build of `shipped`: the same sections at
  // the same addresses, the same code byte for byte. False, with the reason, otherwise.
  bool Load(const std::string& path, const Pe32Image& shipped, std::string& error);

  const RunTimeLayout& layout() const { return layout_; }
  // "ReadLine (runtime/channels/read_line.cpp:123)" for an address at the preferred
  // base; the address alone where the copy names nothing.
  std::string Where(uint32_t address) const;

 private:
  std::string path_;
  RunTimeLayout layout_;
  mutable std::map<uint32_t, std::string> named_;
};

}  // namespace emulated
