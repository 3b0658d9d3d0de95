// The functions that firstline.exe imports, as the check's debugger meets them: how many
// arguments each takes, the call as a trace keeps it (a value, tests/support/call.h, named
// as the host tests' scripted system names its calls: "ReadFile(h1, mem3+48, 128,
// mem3+40, null)"), which names a call that ran hands out or takes back, and what a call
// that the check fails gives back.
#pragma once

#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/call.h"

// A pointer-wide value of the program under test. The check is built at the program's
// own width: the PE32 check debugs the PE32, the 64-bit one the twin.
using Word = uintptr_t;

// What the debugger can read of the program's memory.
class ProgramMemory {
 public:
  virtual ~ProgramMemory() = default;
  // The bytes from `address` up to a NUL, at most `limit` of them.
  virtual std::string String(Word address, size_t limit) const = 0;
  virtual std::optional<int32_t> Int32(Word address) const = 0;
};

// The names that a trace gives to what the system hands out: storage mem1, mem2...,
// file handles h1, h2..., thread-local slots slot1, slot2..., each in the order it came. A
// name is never given twice, so storage freed and handed out again gets a new one.
class TraceNames {
 public:
  // null, memN (memN+k for a pointer k bytes into it), hN, or ptr for anything else.
  Argument Pointer(Word value) const;
  // slotN, or the index as one never allocated.
  Argument Slot(uint32_t value) const;
  // Each gives the name it gave, or null. Storage is named with its size, so that
  // pointers into it are named too.
  Argument Stored(Word storage, Word bytes);
  Argument Released(Word storage);
  Argument Opened(Word handle);
  Argument Closed(Word handle);
  Argument SlotMade(uint32_t slot);

 private:
  struct Block {
    int serial;
    Word bytes;
  };
  std::map<Word, Block> storage_;
  std::map<Word, int> handles_;
  std::vector<uint32_t> slots_;
  int nextStorage_ = 1;
  int nextHandle_ = 1;
};

struct ImportRule {
  const char* name;
  int arguments;
  // The call as a trace keeps it, before it runs.
  Call (*traced)(const std::vector<Word>& arguments, const ProgramMemory& memory,
                 const TraceNames& names);
  // What a call that ran and gave `result` hands out or takes back; null when nothing.
  // Gives the name of what it handed out or took back, or null.
  Argument (*returned)(const std::vector<Word>& arguments, Word result, TraceNames& names);
  // The result that tells the caller the call failed, null for a function that cannot
  // fail; and whether such a failure leaves its reason as the thread's last error.
  Word (*failure)(const std::vector<Word>& arguments);
  bool failureSetsLastError;
};

// The rule for an imported function; null for one the check does not know.
const ImportRule* FindImportRule(const std::string& function);
