#include "import_calls.h"

#include <windows.h>

#include <cstdio>

#include "tests/support/printable.h"

namespace {

// Longer texts are cut in a trace: the longest line the check shows is 100 KB.
constexpr size_t kStringLimit = 1 << 20;

// A 32-bit argument: on x86-64 the high half of its register is not the caller's.
uint32_t U32(Word value) { return static_cast<uint32_t>(value); }
int32_t I32(Word value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

std::string Number(int64_t value) { return std::to_string(value); }

std::string Quoted(const ProgramMemory& memory, Word address) {
  return address == 0 ? "null" : "\"" + memory.String(address, kStringLimit) + "\"";
}

using Arguments = std::vector<Word>;

Word Failed(const Arguments&) { return 0; }
Word AllBitsSet(const Arguments&) { return ~Word{0}; }
Word AllLowBitsSet(const Arguments&) { return 0xFFFFFFFFu; }

// clang-format off
const ImportRule kRules[] = {
    // Files, each called inside the gate.
    {"CreateFileA", 7,
     [](const Arguments& a, const ProgramMemory& m, const TraceNames& n) {
       return "CreateFileA(" + Quoted(m, a[0]) + ", " + Hex(U32(a[1])) + ", " + Number(U32(a[2])) +
              ", " + n.Pointer(a[3]) + ", " + Number(U32(a[4])) + ", " + Hex(U32(a[5])) + ", " +
              n.Pointer(a[6]) + ")";
     },
     [](const Arguments&, Word result, TraceNames& n) {
       return result != reinterpret_cast<Word>(INVALID_HANDLE_VALUE) ? n.Opened(result) : "";
     },
     AllBitsSet, true},
    {"GetFileType", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return "GetFileType(" + n.Pointer(a[0]) + ")";
     },
     nullptr, Failed, true},
    // INVALID_SET_FILE_POINTER.
    {"SetFilePointer", 4,
     [](const Arguments& a, const ProgramMemory& m, const TraceNames& n) {
       std::string high = "null";
       if (a[2] != 0) {
         std::optional<int32_t> value = m.Int32(a[2]);
         high = value ? "&" + Number(*value) : "&?";
       }
       return "SetFilePointer(" + n.Pointer(a[0]) + ", " + Number(I32(a[1])) + ", " + high + ", " +
              Number(U32(a[3])) + ")";
     },
     nullptr, AllLowBitsSet, true},
    {"ReadFile", 5,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return "ReadFile(" + n.Pointer(a[0]) + ", " + n.Pointer(a[1]) + ", " + Number(U32(a[2])) +
              ", " + n.Pointer(a[3]) + ", " + n.Pointer(a[4]) + ")";
     },
     nullptr, Failed, true},
    {"CloseHandle", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return "CloseHandle(" + n.Pointer(a[0]) + ")";
     },
     [](const Arguments& a, Word result, TraceNames& n) {
       return result != 0 ? n.Closed(a[0]) : "";
     },
     Failed, true},
    // The gate's own.
    {"SetErrorMode", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames&) {
       return "SetErrorMode(" + Hex(U32(a[0])) + ")";
     },
     nullptr, nullptr, false},
    {"SetLastError", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames&) {
       return "SetLastError(" + Number(U32(a[0])) + ")";
     },
     nullptr, nullptr, false},
    {"GetLastError", 0,
     [](const Arguments&, const ProgramMemory&, const TraceNames&) {
       return std::string("GetLastError()");
     },
     nullptr, nullptr, false},
    // The process.
    {"GetCommandLineA", 0,
     [](const Arguments&, const ProgramMemory&, const TraceNames&) {
       return std::string("GetCommandLineA()");
     },
     nullptr, nullptr, false},
    {"ExitProcess", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames&) {
       return "ExitProcess(" + Number(U32(a[0])) + ")";
     },
     nullptr, nullptr, false},
    // TLS_OUT_OF_INDEXES.
    {"TlsAlloc", 0,
     [](const Arguments&, const ProgramMemory&, const TraceNames&) {
       return std::string("TlsAlloc()");
     },
     [](const Arguments&, Word result, TraceNames& n) {
       return U32(result) != TLS_OUT_OF_INDEXES ? n.SlotMade(U32(result)) : "";
     },
     AllLowBitsSet, true},
    {"TlsGetValue", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return "TlsGetValue(" + n.Slot(U32(a[0])) + ")";
     },
     nullptr, Failed, true},
    {"TlsSetValue", 2,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return "TlsSetValue(" + n.Slot(U32(a[0])) + ", " + n.Pointer(a[1]) + ")";
     },
     nullptr, Failed, true},
    {"TlsFree", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return "TlsFree(" + n.Slot(U32(a[0])) + ")";
     },
     nullptr, Failed, true},
    {"GlobalAlloc", 2,
     [](const Arguments& a, const ProgramMemory&, const TraceNames&) {
       return "GlobalAlloc(" + Hex(U32(a[0])) + ", " + Number(static_cast<int64_t>(a[1])) + ")";
     },
     [](const Arguments& a, Word result, TraceNames& n) {
       return result != 0 ? n.Stored(result, a[1]) : "";
     },
     Failed, true},
    // A GlobalFree that fails gives back the block it was handed.
    {"GlobalFree", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return "GlobalFree(" + n.Pointer(a[0]) + ")";
     },
     [](const Arguments& a, Word result, TraceNames& n) {
       return result == 0 ? n.Released(a[0]) : "";
     },
     [](const Arguments& a) { return a[0]; }, true},
    {"Sleep", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames&) {
       return "Sleep(" + Number(U32(a[0])) + ")";
     },
     nullptr, nullptr, false},
    // The box, and COM. CoInitialize fails with E_OUTOFMEMORY and leaves no last error.
    {"MessageBoxA", 4,
     [](const Arguments& a, const ProgramMemory& m, const TraceNames& n) {
       return "MessageBoxA(" + n.Pointer(a[0]) + ", " + Quoted(m, a[1]) + ", " + Quoted(m, a[2]) +
              ", " + Number(U32(a[3])) + ")";
     },
     nullptr, Failed, true},
    {"CoInitialize", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return "CoInitialize(" + n.Pointer(a[0]) + ")";
     },
     nullptr, [](const Arguments&) { return Word{0x8007000Eu}; }, false},
    {"CoUninitialize", 0,
     [](const Arguments&, const ProgramMemory&, const TraceNames&) {
       return std::string("CoUninitialize()");
     },
     nullptr, nullptr, false},
    // The string allocator.
    {"SysAllocStringByteLen", 2,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return "SysAllocStringByteLen(" + n.Pointer(a[0]) + ", " + Number(U32(a[1])) + ")";
     },
     [](const Arguments& a, Word result, TraceNames& n) {
       return result != 0 ? n.Stored(result, U32(a[1])) : "";
     },
     Failed, false},
    {"SysFreeString", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return "SysFreeString(" + n.Pointer(a[0]) + ")";
     },
     [](const Arguments& a, Word, TraceNames& n) { return n.Released(a[0]); },
     nullptr, false},
};
// clang-format on

}  // namespace

std::string TraceNames::Pointer(Word value) const {
  if (value == 0) return "null";
  // Storage, or a pointer into it: the last block that starts at or below the value.
  auto stored = storage_.upper_bound(value);
  if (stored != storage_.begin()) {
    --stored;
    Word into = value - stored->first;
    if (into == 0) return "mem" + std::to_string(stored->second.serial);
    if (into < stored->second.bytes) {
      return "mem" + std::to_string(stored->second.serial) + "+" + std::to_string(into);
    }
  }
  auto handle = handles_.find(value);
  if (handle != handles_.end()) return "h" + std::to_string(handle->second);
  return "ptr";
}

std::string TraceNames::Slot(uint32_t value) const {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i] == value) return std::to_string(i);
  }
  return "slot " + Hex(value) + " never allocated";
}

std::string TraceNames::Stored(Word storage, Word bytes) {
  storage_[storage] = {nextStorage_, bytes};
  return "mem" + std::to_string(nextStorage_++);
}

std::string TraceNames::Released(Word storage) {
  std::string name = Pointer(storage);
  storage_.erase(storage);
  return name;
}

std::string TraceNames::Opened(Word handle) {
  handles_[handle] = nextHandle_;
  return "h" + std::to_string(nextHandle_++);
}

std::string TraceNames::Closed(Word handle) {
  std::string name = Pointer(handle);
  handles_.erase(handle);
  return name;
}

std::string TraceNames::SlotMade(uint32_t slot) {
  slots_.push_back(slot);
  return std::to_string(slots_.size() - 1);
}

const ImportRule* FindImportRule(const std::string& function) {
  for (const ImportRule& rule : kRules) {
    if (function == rule.name) return &rule;
  }
  return nullptr;
}
