// The main thread's stack as Windows gives it: the reserve the PE header asks for, of
// which the part the header says to commit is there at the start, with a guard page under
// it; touching the guard page commits it (zeros, as every fresh page is) and makes the
// page under it the guard, so the stack grows a page at a time, and a touch further down
// finds nothing there. The build links no stack probe, so a frame or an alloca that steps
// over the guard page faults on Windows: here it ends the run.
//
// What the stack holds where the program has written nothing is junk: below the entry
// point's stack pointer at the start of a run, as the loader's own frames leave it; and
// below the stack pointer at each call, as the system's own frames leave it.
#pragma once

#include <stdint.h>
#include <unicorn/unicorn.h>

#include <string>

#include "tests/emulated/guest_memory.h"
#include "tests/emulated/junk.h"

namespace emulated {

class GuestStack {
 public:
  // The stack ends here; the reserve lies below.
  static constexpr uint32_t kTop = 0x01000000;

  bool Build(uc_engine* uc, GuestMemory& memory, uint32_t reserve, uint32_t commit,
             std::string& error);

  // A run begins: the pages the last one grew given back, and what was committed at the
  // start junk again. Gives the stack pointer at the entry point: `slant` bytes (0, 4, 8
  // or 12) below a 16-byte boundary, near the top as a new thread's is.
  uint32_t StartRun(uint32_t slant, Junk& junk);

  // What an access to unmapped memory that begins at `address` was to the stack.
  enum class Touch {
    kElsewhere,    // not the stack's
    kGrown,        // the guard page: it is committed now, and the access goes on
    kPastGuard,    // below the guard page, where nothing is committed
    kPastReserve,  // the guard page at the bottom of the reserve: the stack is full
  };
  Touch OnUnmapped(uint32_t address);

  // What the system's own frames leave below `esp` when it serves a call.
  void DirtyBelow(uint32_t esp, Junk& junk);

  // Whether all of [address, address + size) is committed stack.
  bool Holds(uint32_t address, uint32_t size) const {
    return address >= committed_ && uint64_t{address} + size <= kTop;
  }
  bool InReserve(uint32_t address) const { return address >= bottom_ && address < kTop; }
  uint32_t guardPage() const { return committed_ - kPage; }
  uint8_t* Host(uint32_t address) const { return region_->host + (address - bottom_); }

 private:
  uc_engine* uc_ = nullptr;
  Region* region_ = nullptr;
  uint32_t bottom_ = 0;     // of the reserve
  uint32_t committed_ = 0;  // the lowest address committed now
  uint32_t initial_ = 0;    // and at the start of a run
};

}  // namespace emulated
