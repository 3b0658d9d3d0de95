#include "import_calls.h"

#include <windows.h>

#include <utility>

namespace {

// Longer texts are cut in a trace: the longest line the check shows is 100 KB.
constexpr size_t kStringLimit = 1 << 20;

// A 32-bit argument: on x86-64 the high half of its register is not the caller's.
uint32_t U32(Word value) { return static_cast<uint32_t>(value); }
// The cut to 32 bits comes first, so that 0xFFFFFFFF reads as -1 whatever the high half of the
// register holds.
int32_t I32(Word value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

Argument Number(uint64_t value) { return Argument::Number(value); }
Argument Hex(uint32_t value) { return Argument::Hex(value); }

// A string argument, or null.
Call& WithString(Call& call, const ProgramMemory& memory, Word address) {
  return address == 0 ? call.With(Argument::Null())
                      : call.WithString(memory.String(address, kStringLimit));
}

using Arguments = std::vector<Word>;

Word Failed(const Arguments&) { return 0; }
// All bits at the full pointer width, as INVALID_HANDLE_VALUE is; in a 64-bit build this differs
// from AllLowBitsSet.
Word AllBitsSet(const Arguments&) { return ~Word{0}; }
// For functions that return a DWORD: in a 64-bit build the high half stays zero.
Word AllLowBitsSet(const Arguments&) { return 0xFFFFFFFFu; }

// clang-format off
const ImportRule kRules[] = {
    // Files, each called inside the gate.
    {"CreateFileA", 7,
     [](const Arguments& a, const ProgramMemory& m, const TraceNames& n) {
       Call call(Function::kCreateFileA);
       WithString(call, m, a[0]);
       return std::move(call.With(Hex(U32(a[1]))).With(Number(U32(a[2]))).With(n.Pointer(a[3]))
                            .With(Number(U32(a[4]))).With(Hex(U32(a[5]))).With(n.Pointer(a[6])));
     },
     [](const Arguments&, Word result, TraceNames& n) {
       return result != reinterpret_cast<Word>(INVALID_HANDLE_VALUE) ? n.Opened(result)
                                                                      : Argument::Null();
     },
     AllBitsSet, true},
    {"GetFileType", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return Call(Function::kGetFileType).With(n.Pointer(a[0]));
     },
     nullptr, Failed, true},
    // INVALID_SET_FILE_POINTER.
    {"SetFilePointer", 4,
     [](const Arguments& a, const ProgramMemory& m, const TraceNames& n) {
       Argument high = Argument::Null();
       if (a[2] != 0) {
         std::optional<int32_t> value = m.Int32(a[2]);
         high = value ? Argument::HighPart(*value) : Argument::UnreadableHighPart();
       }
       return Call(Function::kSetFilePointer).With(n.Pointer(a[0])).With(Argument::Signed(I32(a[1])))
                                             .With(high).With(Number(U32(a[3])));
     },
     nullptr, AllLowBitsSet, true},
    {"ReadFile", 5,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return Call(Function::kReadFile).With(n.Pointer(a[0])).With(n.Pointer(a[1]))
                                       .With(Number(U32(a[2]))).With(n.Pointer(a[3]))
                                       .With(n.Pointer(a[4]));
     },
     nullptr, Failed, true},
    {"CloseHandle", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return Call(Function::kCloseHandle).With(n.Pointer(a[0]));
     },
     [](const Arguments& a, Word result, TraceNames& n) {
       return result != 0 ? n.Closed(a[0]) : Argument::Null();
     },
     Failed, true},
    // The gate's own.
    {"SetErrorMode", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames&) {
       return Call(Function::kSetErrorMode).With(Hex(U32(a[0])));
     },
     nullptr, nullptr, false},
    {"SetLastError", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames&) {
       return Call(Function::kSetLastError).With(Number(U32(a[0])));
     },
     nullptr, nullptr, false},
    {"GetLastError", 0,
     [](const Arguments&, const ProgramMemory&, const TraceNames&) {
       return Call(Function::kGetLastError);
     },
     nullptr, nullptr, false},
    // The process.
    {"GetCommandLineA", 0,
     [](const Arguments&, const ProgramMemory&, const TraceNames&) {
       return Call(Function::kGetCommandLineA);
     },
     nullptr, nullptr, false},
    {"ExitProcess", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames&) {
       return Call(Function::kExitProcess).With(Number(U32(a[0])));
     },
     nullptr, nullptr, false},
    // TLS_OUT_OF_INDEXES.
    {"TlsAlloc", 0,
     [](const Arguments&, const ProgramMemory&, const TraceNames&) {
       return Call(Function::kTlsAlloc);
     },
     [](const Arguments&, Word result, TraceNames& n) {
       return U32(result) != TLS_OUT_OF_INDEXES ? n.SlotMade(U32(result)) : Argument::Null();
     },
     AllLowBitsSet, true},
    {"TlsGetValue", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return Call(Function::kTlsGetValue).With(n.Slot(U32(a[0])));
     },
     nullptr, Failed, true},
    {"TlsSetValue", 2,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return Call(Function::kTlsSetValue).With(n.Slot(U32(a[0]))).With(n.Pointer(a[1]));
     },
     nullptr, Failed, true},
    {"TlsFree", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return Call(Function::kTlsFree).With(n.Slot(U32(a[0])));
     },
     nullptr, Failed, true},
    {"GlobalAlloc", 2,
     [](const Arguments& a, const ProgramMemory&, const TraceNames&) {
       return Call(Function::kGlobalAlloc).With(Hex(U32(a[0]))).With(Number(a[1]));
     },
     [](const Arguments& a, Word result, TraceNames& n) {
       return result != 0 ? n.Stored(result, a[1]) : Argument::Null();
     },
     Failed, true},
    // A GlobalFree that fails gives back the block it was handed.
    {"GlobalFree", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return Call(Function::kGlobalFree).With(n.Pointer(a[0]));
     },
     [](const Arguments& a, Word result, TraceNames& n) {
       return result == 0 ? n.Released(a[0]) : Argument::Null();
     },
     [](const Arguments& a) { return a[0]; }, true},
    {"Sleep", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames&) {
       return Call(Function::kSleep).With(Number(U32(a[0])));
     },
     nullptr, nullptr, false},
    // The box, and COM. CoInitialize fails with E_OUTOFMEMORY and leaves no last error.
    {"MessageBoxA", 4,
     [](const Arguments& a, const ProgramMemory& m, const TraceNames& n) {
       Call call(Function::kMessageBoxA);
       call.With(n.Pointer(a[0]));
       WithString(call, m, a[1]);
       WithString(call, m, a[2]);
       return std::move(call.With(Number(U32(a[3]))));
     },
     nullptr, Failed, true},
    {"CoInitialize", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return Call(Function::kCoInitialize).With(n.Pointer(a[0]));
     },
     nullptr, [](const Arguments&) { return Word{0x8007000Eu}; }, false},
    {"CoUninitialize", 0,
     [](const Arguments&, const ProgramMemory&, const TraceNames&) {
       return Call(Function::kCoUninitialize);
     },
     nullptr, nullptr, false},
    // The string allocator.
    {"SysAllocStringByteLen", 2,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return Call(Function::kSysAllocStringByteLen).With(n.Pointer(a[0])).With(Number(U32(a[1])));
     },
     [](const Arguments& a, Word result, TraceNames& n) {
       return result != 0 ? n.Stored(result, U32(a[1])) : Argument::Null();
     },
     Failed, false},
    {"SysFreeString", 1,
     [](const Arguments& a, const ProgramMemory&, const TraceNames& n) {
       return Call(Function::kSysFreeString).With(n.Pointer(a[0]));
     },
     [](const Arguments& a, Word, TraceNames& n) { return n.Released(a[0]); },
     nullptr, false},
};
// clang-format on

}  // namespace

Argument TraceNames::Pointer(Word value) const {
  if (value == 0) return Argument::Null();
  // Storage, or a pointer into it: the last block that starts at or below the value.
  auto stored = storage_.upper_bound(value);
  if (stored != storage_.begin()) {
    --stored;
    Word into = value - stored->first;
    if (into == 0 || into < stored->second.bytes) {
      return Argument::Storage(stored->second.serial, into);
    }
  }
  auto handle = handles_.find(value);
  if (handle != handles_.end()) return Argument::Handle(handle->second);
  return Argument::Pointer();
}

Argument TraceNames::Slot(uint32_t value) const {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i] == value) return Argument::Slot(static_cast<int>(i + 1));
  }
  return Argument::UnallocatedSlot(value);
}

Argument TraceNames::Stored(Word storage, Word bytes) {
  storage_[storage] = {nextStorage_, bytes};
  return Argument::Storage(nextStorage_++);
}

Argument TraceNames::Released(Word storage) {
  Argument name = Pointer(storage);
  storage_.erase(storage);
  return name;
}

Argument TraceNames::Opened(Word handle) {
  handles_[handle] = nextHandle_;
  return Argument::Handle(nextHandle_++);
}

Argument TraceNames::Closed(Word handle) {
  Argument name = Pointer(handle);
  handles_.erase(handle);
  return name;
}

Argument TraceNames::SlotMade(uint32_t slot) {
  slots_.push_back(slot);
  return Argument::Slot(static_cast<int>(slots_.size()));
}

const ImportRule* FindImportRule(const std::string& function) {
  for (const ImportRule& rule : kRules) {
    // An exact, case-sensitive match. The pointer leads into the static table, so it stays valid
    // and the caller does not free it.
    if (function == rule.name) return &rule;
  }
  return nullptr;
}
