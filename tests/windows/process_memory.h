// The memory of a program under the check's debugger, read and written through the
// system's debugging interface.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "import_calls.h"

// A page of memory on x86 and x86-64, the only machines the check debugs.
inline constexpr Word kPageBytes = 4096;

class ProcessMemory : public ProgramMemory {
 public:
  explicit ProcessMemory(HANDLE process) : process_(process) {}

  // All `size` bytes from `address`, or false.
  bool Read(Word address, void* into, size_t size) const;
  // Writes also into code and read-only data. Each page of the range is asked for its
  // protection on its own: one that cannot be written is made writable for the write and
  // then given back its own protection; one that can (the stack's, say) is left as it
  // is, so that a guard page stays a guard page. False, with nothing written, when a
  // page of the range is not committed; false too when a page's protection could not be
  // given back.
  bool Write(Word address, const void* from, size_t size) const;
  std::optional<Word> WordAt(Word address) const;

  std::string String(Word address, size_t limit) const override;
  std::optional<int32_t> Int32(Word address) const override;

 private:
  HANDLE process_;
};
