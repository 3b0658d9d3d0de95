#include "tests/scripted_os/scripted_os.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/channels/channel.h"
#include "runtime/platform/fpu_state.h"
#include "runtime/platform/system_api.h"
#include "runtime/process_state.h"
#include "tests/support/printable.h"

// What the scripted system needs of the system's constants beyond the program's own.
namespace win32 {
namespace {
constexpr uint32_t kFileShareRead = 1;                    // FILE_SHARE_READ
constexpr uint32_t kInvalidSetFilePointer = 0xFFFFFFFFu;  // INVALID_SET_FILE_POINTER
constexpr int32_t kUnspecifiedFailure = static_cast<int32_t>(0x80004005u);  // E_FAIL
}  // namespace
}  // namespace win32

namespace scripted {

namespace {

constexpr unsigned char kFreshByte = 0xCD;  // what unfilled storage holds

// The system's blocks are aligned to twice a pointer's width: 8 bytes on 32-bit, 16 on
// 64-bit. GlobalAlloc hands out such a block's start. The string allocator puts the
// string's 4-byte length first, padded to a pointer's width, and hands out the bytes
// after it: 4 past an 8-byte boundary on 32-bit, 8 past a 16-byte one on 64-bit. The
// scripted allocators give exactly that, no more, so that storage laid out for a wider
// alignment than the system gives is misaligned here too, and UBSan says so.
class HeapBlocks : public BlockSource {
 public:
  size_t PointerBytes() const override { return sizeof(void*); }
  void* Obtain(size_t bytes) override {
    void* block = nullptr;
    return posix_memalign(&block, 2 * sizeof(void*), bytes) == 0 ? block : nullptr;
  }
  void Give(void* block) override { std::free(block); }
};
HeapBlocks heapBlocks;
BlockSource* blockSource = &heapBlocks;

// This process's own run-time, as the host tests and fuzz targets run it.
class OwnRunTime : public ServedProgram {
 public:
  ProgramState State() const override {
    int channelsListed = 0;
    for (Channel* channel = processState.channelListHead; channel != nullptr;
         channel = channel->next) {
      ++channelsListed;
    }
    return {processState.gateLock, processState.channelListLock, processState.openLock,
            ReadFpuControlWord(), channelsListed};
  }
};
const OwnRunTime ownRunTime;
const ServedProgram* servedProgram = &ownRunTime;

ScriptedOs* os = new ScriptedOs;

bool IsAmong(const std::string& function, const std::vector<std::string>& functions) {
  for (const std::string& name : functions) {
    if (function == name) return true;
  }
  return false;
}

void PrintAndAbort(const std::string& message) {
  std::fprintf(stderr, "scripted system: %s\n", message.c_str());
  std::abort();
}

ReportHook reportHook = PrintAndAbort;

std::string Described(const std::string& function, int nth, const Fault& fault) {
  return function + " #" + std::to_string(nth) + " (last error " +
         std::to_string(static_cast<uint32_t>(fault.lastError)) +
         (fault.fails ? ", failing" : ", succeeding") + ")";
}

std::string Number(int64_t value) { return std::to_string(value); }

bool NamesDirectoryPart(const std::string& name, std::string& directory) {
  size_t slash = name.find_last_of("\\/");
  if (slash == std::string::npos) return false;
  directory = name.substr(0, slash);
  return true;
}

}  // namespace

ScriptedOs& Os() { return *os; }

const std::vector<std::string>& FaultableFunctions() {
  static const std::vector<std::string> functions = {
      "CreateFileA",  "GetFileType",          "SetFilePointer",
      "ReadFile",     "CloseHandle",          "TlsAlloc",
      "TlsGetValue",  "TlsSetValue",          "TlsFree",
      "GlobalAlloc",  "GlobalFree",           "MessageBoxA",
      "CoInitialize", "SysAllocStringByteLen"};
  return functions;
}

const std::vector<std::string>& FaultlessFunctions() {
  static const std::vector<std::string> functions = {
      "SetErrorMode", "SetLastError", "GetLastError",   "GetCommandLineA",
      "ExitProcess",  "Sleep",        "CoUninitialize", "SysFreeString"};
  return functions;
}

void SetReportHook(ReportHook hook) { reportHook = hook != nullptr ? hook : PrintAndAbort; }

void SetServedProgram(const ServedProgram* program) {
  servedProgram = program != nullptr ? program : &ownRunTime;
}

void SetBlockSource(BlockSource* source) { blockSource = source != nullptr ? source : &heapBlocks; }

void ResetOs() {
  os->ReportUnreachedFaults();
  // Whatever a failed test left is freed here, after its own checks have run.
  delete os;
  os = new ScriptedOs;
}

ScriptedOs::~ScriptedOs() {
  while (!allocations_.empty()) Free(allocations_.begin()->first);
}

void ScriptedOs::AddFile(const std::string& name, const std::string& bytes, FileKind kind) {
  File file;
  file.bytes = bytes;
  file.kind = kind;
  if (kind != FileKind::kPipe) file.endError = win32::kErrorSuccess;
  files_[name] = file;
}

File& ScriptedOs::FileNamed(const std::string& name) { return files_.at(name); }

void ScriptedOs::HoldOpen(const std::string& name, uint32_t shareMode) {
  NewHandle(name, win32::kGenericRead, shareMode, /*ours=*/false);
}

void ScriptedOs::Inject(const std::string& function, int nth, Fault fault) {
  const std::string what = "fault injected into " + Described(function, nth, fault);
  if (IsAmong(function, FaultlessFunctions())) {
    reportHook(what + " refused: the scripted " + function +
               " ignores faults, so the fault could never act");
    return;
  }
  if (!IsAmong(function, FaultableFunctions())) {
    reportHook(what + " refused: no scripted function is called " + function);
    return;
  }
  if (nth < 1) {
    reportHook(what + " refused: calls are counted from 1");
    return;
  }
  faults_[function][nth] = {fault, false};
}

void ScriptedOs::ReportUnreachedFaults() const {
  for (const auto& [function, calls] : faults_) {
    for (const auto& [nth, injected] : calls) {
      if (injected.reached || injected.fault.mayGoUnreached) continue;
      reportHook("fault injected into " + Described(function, nth, injected.fault) +
                 " was never reached: " + function + " was called " +
                 std::to_string(CallCount(function)) + " time(s) before the reset");
    }
  }
}

std::vector<std::string> ScriptedOs::Calls() const {
  std::vector<std::string> calls;
  for (const TraceEntry& entry : trace_) calls.push_back(entry.call);
  return calls;
}

std::vector<std::string> ScriptedOs::CallsOf(const std::vector<std::string>& functions) const {
  std::vector<std::string> calls;
  for (const TraceEntry& entry : trace_) {
    for (const std::string& function : functions) {
      if (entry.function == function) calls.push_back(entry.call);
    }
  }
  return calls;
}

int ScriptedOs::CallCount(const std::string& function) const {
  auto found = callCounts_.find(function);
  return found == callCounts_.end() ? 0 : found->second;
}

int ScriptedOs::OpenHandles() const {
  int count = 0;
  for (const auto& [value, handle] : handles_) count += handle.ours ? 1 : 0;
  return count;
}

std::string ScriptedOs::Unread(const std::string& name) {
  for (const auto& [value, handle] : handles_) {
    if (handle.name == name && handle.ours) return files_.at(name).bytes.substr(handle.position);
  }
  return files_.at(name).bytes;
}

void ScriptedOs::AddMessage(const std::string& text, const std::string& title) {
  messages_.push_back(text);
  titles_.push_back(title);
}

bool ScriptedOs::Enter(const char* function, const std::string& call, Fault& fault) {
  const ProgramState state = servedProgram->State();
  TraceEntry entry{call,           function,
                   state.gateLock, state.channelListLock,
                   state.openLock, state.fpuControlWord,
                   errorMode_,     state.channelsListed};
  trace_.push_back(entry);
  int nth = ++callCounts_[function];
  auto forFunction = faults_.find(function);
  if (forFunction == faults_.end()) return false;
  auto forCall = forFunction->second.find(nth);
  if (forCall == forFunction->second.end()) return false;
  forCall->second.reached = true;
  fault = forCall->second.fault;
  return true;
}

void ScriptedOs::RecordExit(uint32_t exitCode) {
  Fault fault;
  Enter("ExitProcess", "ExitProcess(" + Number(exitCode) + ")", fault);
  exited = true;
  this->exitCode = exitCode;
  liveAllocationsAtExit = LiveAllocations();
  openHandlesAtExit = OpenHandles();
}

size_t ScriptedOs::StringOffset() const { return blockSource->PointerBytes(); }

char* ScriptedOs::Allocate(size_t bytes, bool zeroed, size_t offset) {
  void* block = blockSource->Obtain(offset + bytes);
  if (block == nullptr) return nullptr;
  char* data = static_cast<char*>(block) + offset;
  std::memset(data, zeroed ? 0 : kFreshByte, bytes);
  allocations_[data] = {bytes, offset};
  allocationSerials_[data] = nextAllocationSerial_++;
  currentBytes_ += bytes;
  if (currentBytes_ > peakBytes_) peakBytes_ = currentBytes_;
  return data;
}

bool ScriptedOs::Free(void* data) {
  auto found = allocations_.find(data);
  if (found == allocations_.end()) {
    ++badFrees;
    return false;
  }
  currentBytes_ -= found->second.bytes;
  const size_t offset = found->second.offset;
  allocations_.erase(found);
  allocationSerials_.erase(data);
  blockSource->Give(static_cast<char*>(data) - offset);
  return true;
}

std::string ScriptedOs::Name(const void* pointer) const {
  if (pointer == nullptr) return "null";
  auto serial = allocationSerials_.find(pointer);
  if (serial != allocationSerials_.end()) return "mem" + Number(serial->second);
  // Inside a block: the last one that starts below the pointer.
  auto within = allocations_.upper_bound(const_cast<void*>(pointer));
  if (within != allocations_.begin()) {
    --within;
    const char* start = static_cast<const char*>(within->first);
    size_t into = static_cast<size_t>(static_cast<const char*>(pointer) - start);
    if (into < within->second.bytes) {
      return "mem" + Number(allocationSerials_.at(within->first)) + "+" + Number(into);
    }
  }
  auto handle = handles_.find(const_cast<void*>(pointer));
  if (handle != handles_.end()) return "h" + Number(handle->second.serial);
  return "ptr";
}

void* ScriptedOs::NewHandle(const std::string& name, uint32_t access, uint32_t shareMode,
                            bool ours) {
  void* value = reinterpret_cast<void*>(static_cast<uintptr_t>(0x100 + 4 * ++handlesMade_));
  Handle handle;
  handle.name = name;
  handle.access = access;
  handle.shareMode = shareMode;
  handle.ours = ours;
  handle.serial = ours ? nextHandleSerial_++ : 0;
  handles_[value] = handle;
  return value;
}

Handle* ScriptedOs::HandleFor(void* value) {
  auto found = handles_.find(value);
  return found == handles_.end() ? nullptr : &found->second;
}

bool ScriptedOs::CloseHandleValue(void* value) { return handles_.erase(value) == 1; }

std::vector<const Handle*> ScriptedOs::HandlesOn(const std::string& name) const {
  std::vector<const Handle*> holders;
  for (const auto& [value, handle] : handles_) {
    if (handle.name == name) holders.push_back(&handle);
  }
  return holders;
}

std::vector<Handle> ScriptedOs::Holders() const {
  std::vector<Handle> holders;
  for (const auto& [value, handle] : handles_) holders.push_back(handle);
  return holders;
}

win32::ErrorCode EndError(const File& file) {
  return file.kind == FileKind::kPipe ? file.endError : win32::kErrorSuccess;
}

Opening OpenExisting(const std::map<std::string, File>& files, const std::vector<Handle>& holders,
                     const std::string& name, uint32_t access, uint32_t shareMode) {
  Opening opening;
  if (name.empty() || name.find_first_of("*?\"<>|") != std::string::npos) {
    opening.lastError = win32::kErrorInvalidName;
    return opening;
  }
  auto found = files.find(name);
  if (found == files.end()) {
    std::string directory;
    bool directoryMissing =
        NamesDirectoryPart(name, directory) &&
        (files.count(directory) == 0 || files.at(directory).kind != FileKind::kDirectory);
    opening.lastError = directoryMissing ? win32::kErrorPathNotFound : win32::kErrorFileNotFound;
    return opening;
  }
  const File& file = found->second;
  bool wantsRead = (access & win32::kGenericRead) != 0;
  if (file.kind == FileKind::kDirectory || (wantsRead && !file.readable)) {
    opening.lastError = win32::kErrorAccessDenied;
    return opening;
  }
  // Every holder must share what the new open wants, and the new open must share what
  // every holder has.
  for (const Handle& holder : holders) {
    if (holder.name != name) continue;
    bool holderReads = (holder.access & win32::kGenericRead) != 0;
    if ((wantsRead && (holder.shareMode & win32::kFileShareRead) == 0) ||
        (holderReads && (shareMode & win32::kFileShareRead) == 0)) {
      opening.lastError = win32::kErrorSharingViolation;
      return opening;
    }
  }
  opening.file = file;
  return opening;
}

jmp_buf processExit;

}  // namespace scripted

using scripted::Fault;
using scripted::FileKind;
using scripted::Number;
using scripted::Os;

namespace {

// The system's own open of an existing file.
SystemHandle OpenExisting(const char* fileName, uint32_t access, uint32_t shareMode,
                          uint32_t disposition) {
  scripted::ScriptedOs& system = Os();
  if (disposition != win32::kOpenExisting) {
    system.SetLastErrorValue(win32::kErrorInvalidParameter);
    return win32::InvalidHandle();
  }
  const scripted::Opening opening =
      scripted::OpenExisting(system.Files(), system.Holders(), fileName, access, shareMode);
  if (opening.lastError != win32::kErrorSuccess) {
    system.SetLastErrorValue(opening.lastError);
    return win32::InvalidHandle();
  }
  return system.NewHandle(fileName, access, shareMode, /*ours=*/true);
}

int32_t ReadBytes(SystemHandle file, void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) {
  scripted::ScriptedOs& system = Os();
  *bytesRead = 0;
  scripted::Handle* handle = system.HandleFor(file);
  if (handle == nullptr) {
    system.SetLastErrorValue(win32::kErrorInvalidHandle);
    return 0;
  }
  if ((handle->access & win32::kGenericRead) == 0) {
    system.SetLastErrorValue(win32::kErrorAccessDenied);
    return 0;
  }
  const scripted::File& source = system.Files().at(handle->name);
  uint64_t size = source.bytes.size();
  const size_t read = handle->reads++;
  if (handle->position >= size) {
    const win32::ErrorCode endError = scripted::EndError(source);
    if (endError != win32::kErrorSuccess) {
      system.SetLastErrorValue(endError);
      return 0;
    }
    return 1;
  }
  uint64_t available = size - handle->position;
  if (!source.loads.empty()) {
    available = std::min<uint64_t>(available, source.loads[read % source.loads.size()]);
  }
  uint32_t count = available < bytesToRead ? static_cast<uint32_t>(available) : bytesToRead;
  std::memcpy(buffer, source.bytes.data() + handle->position, count);
  handle->position += count;
  *bytesRead = count;
  return 1;
}

}  // namespace

extern "C" {

SystemHandle CreateFileA(const char* fileName, uint32_t desiredAccess, uint32_t shareMode,
                         void* securityAttributes, uint32_t creationDisposition,
                         uint32_t flagsAndAttributes, SystemHandle templateFile) {
  Fault fault;
  std::string call = "CreateFileA(\"" + std::string(fileName) + "\", " + Hex(desiredAccess) + ", " +
                     Number(shareMode) + ", " + Os().Name(securityAttributes) + ", " +
                     Number(creationDisposition) + ", " + Hex(flagsAndAttributes) + ", " +
                     Os().Name(templateFile) + ")";
  bool injected = Os().Enter("CreateFileA", call, fault);
  if (injected && fault.fails) {
    Os().SetLastErrorValue(fault.lastError);
    return win32::InvalidHandle();
  }
  SystemHandle handle = OpenExisting(fileName, desiredAccess, shareMode, creationDisposition);
  if (injected) Os().SetLastErrorValue(fault.lastError);
  return handle;
}

uint32_t GetFileType(SystemHandle file) {
  Fault fault;
  bool injected = Os().Enter("GetFileType", "GetFileType(" + Os().Name(file) + ")", fault);
  if (injected && fault.fails) {
    Os().SetLastErrorValue(fault.lastError);
    return 0;
  }
  scripted::Handle* handle = Os().HandleFor(file);
  uint32_t type = 0;
  if (handle == nullptr) {
    Os().SetLastErrorValue(win32::kErrorInvalidHandle);
  } else {
    switch (Os().Files().at(handle->name).kind) {
      case FileKind::kDisk: type = win32::kFileTypeDisk; break;
      case FileKind::kCharacterDevice: type = win32::kFileTypeChar; break;
      case FileKind::kPipe: type = win32::kFileTypePipe; break;
      case FileKind::kDirectory: type = win32::kFileTypeDisk; break;
    }
  }
  if (injected) Os().SetLastErrorValue(fault.lastError);
  return type;
}

uint32_t SetFilePointer(SystemHandle file, int32_t distanceLow, int32_t* distanceHigh,
                        uint32_t moveMethod) {
  Fault fault;
  std::string high = distanceHigh == nullptr ? "null" : "&" + Number(*distanceHigh);
  bool injected = Os().Enter("SetFilePointer",
                             "SetFilePointer(" + Os().Name(file) + ", " + Number(distanceLow) +
                                 ", " + high + ", " + Number(moveMethod) + ")",
                             fault);
  if (injected && fault.fails) {
    Os().SetLastErrorValue(fault.lastError);
    return win32::kInvalidSetFilePointer;
  }
  scripted::Handle* handle = Os().HandleFor(file);
  if (handle == nullptr || moveMethod != win32::kFileBegin) {
    Os().SetLastErrorValue(handle == nullptr ? win32::kErrorInvalidHandle
                                             : win32::kErrorInvalidParameter);
    return win32::kInvalidSetFilePointer;
  }
  uint64_t position = distanceHigh != nullptr
                          ? (static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                static_cast<uint32_t>(distanceLow)
                          : static_cast<uint64_t>(static_cast<int64_t>(distanceLow));
  if (injected) position += static_cast<uint64_t>(static_cast<int64_t>(fault.movedBy));
  handle->position = position;
  if (distanceHigh != nullptr) *distanceHigh = static_cast<int32_t>(position >> 32);
  if (injected) Os().SetLastErrorValue(fault.lastError);
  return static_cast<uint32_t>(position);
}

int32_t ReadFile(SystemHandle file, void* buffer, uint32_t bytesToRead, uint32_t* bytesRead,
                 void* overlapped) {
  Fault fault;
  bool injected = Os().Enter("ReadFile",
                             "ReadFile(" + Os().Name(file) + ", " + Os().Name(buffer) + ", " +
                                 Number(bytesToRead) + ", " + Os().Name(bytesRead) + ", " +
                                 Os().Name(overlapped) + ")",
                             fault);
  // The program reads synchronously: an overlapped structure is refused, as the trace
  // shows.
  if (overlapped != nullptr) {
    *bytesRead = 0;
    Os().SetLastErrorValue(win32::kErrorInvalidParameter);
    return 0;
  }
  if (injected && fault.fails) {
    *bytesRead = 0;
    Os().SetLastErrorValue(fault.lastError);
    return 0;
  }
  int32_t result = ReadBytes(file, buffer, bytesToRead, bytesRead);
  if (injected) Os().SetLastErrorValue(fault.lastError);
  return result;
}

int32_t CloseHandle(SystemHandle object) {
  Fault fault;
  bool injected = Os().Enter("CloseHandle", "CloseHandle(" + Os().Name(object) + ")", fault);
  bool closed = Os().CloseHandleValue(object);
  // An injected failure still closes the handle, as a close whose flush fails does.
  if (injected) {
    Os().SetLastErrorValue(fault.lastError);
    return fault.fails ? 0 : 1;
  }
  if (!closed) Os().SetLastErrorValue(win32::kErrorInvalidHandle);
  return closed ? 1 : 0;
}

uint32_t SetErrorMode(uint32_t mode) {
  Fault fault;
  Os().Enter("SetErrorMode", "SetErrorMode(" + Hex(mode) + ")", fault);
  uint32_t previous = Os().ErrorMode();
  Os().SetErrorModeValue(mode);
  return previous;
}

void SetLastError(win32::ErrorCode errorCode) {
  Fault fault;
  Os().Enter("SetLastError", "SetLastError(" + Number(static_cast<uint32_t>(errorCode)) + ")",
             fault);
  Os().SetLastErrorValue(errorCode);
}

win32::ErrorCode GetLastError() {
  Fault fault;
  Os().Enter("GetLastError", "GetLastError()", fault);
  return Os().LastError();
}

char* GetCommandLineA() {
  Fault fault;
  Os().Enter("GetCommandLineA", "GetCommandLineA()", fault);
  return const_cast<char*>(Os().CommandLine());
}

void ExitProcess(uint32_t exitCode) {
  Os().RecordExit(exitCode);
  longjmp(scripted::processExit, 1);
}

uint32_t TlsAlloc() {
  Fault fault;
  if (Os().Enter("TlsAlloc", "TlsAlloc()", fault) && fault.fails) {
    Os().SetLastErrorValue(fault.lastError);
    return win32::kTlsOutOfIndexes;
  }
  Os().tlsSlots.push_back(nullptr);
  return static_cast<uint32_t>(Os().tlsSlots.size() - 1);
}

void* TlsGetValue(uint32_t slot) {
  Fault fault;
  if (Os().Enter("TlsGetValue", "TlsGetValue(" + Number(slot) + ")", fault) && fault.fails) {
    Os().SetLastErrorValue(fault.lastError);
    return nullptr;
  }
  if (slot >= Os().tlsSlots.size()) {
    Os().SetLastErrorValue(win32::kErrorInvalidParameter);
    return nullptr;
  }
  Os().SetLastErrorValue(win32::kErrorSuccess);
  return Os().tlsSlots[slot];
}

int32_t TlsSetValue(uint32_t slot, void* value) {
  Fault fault;
  if (Os().Enter("TlsSetValue", "TlsSetValue(" + Number(slot) + ", " + Os().Name(value) + ")",
                 fault) &&
      fault.fails) {
    Os().SetLastErrorValue(fault.lastError);
    return 0;
  }
  if (slot >= Os().tlsSlots.size()) return 0;
  Os().tlsSlots[slot] = value;
  return 1;
}

int32_t TlsFree(uint32_t slot) {
  Fault fault;
  if (Os().Enter("TlsFree", "TlsFree(" + Number(slot) + ")", fault) && fault.fails) {
    Os().SetLastErrorValue(fault.lastError);
    return 0;
  }
  return slot < Os().tlsSlots.size() ? 1 : 0;
}

void* GlobalAlloc(uint32_t flags, size_t bytes) {
  Fault fault;
  if (Os().Enter("GlobalAlloc", "GlobalAlloc(" + Hex(flags) + ", " + Number(bytes) + ")", fault) &&
      fault.fails) {
    Os().SetLastErrorValue(fault.lastError);
    return nullptr;
  }
  void* block = Os().Allocate(bytes, (flags & win32::kGlobalFixedZeroed) != 0, 0);
  if (block == nullptr) Os().SetLastErrorValue(win32::kErrorNotEnoughMemory);
  return block;
}

void* GlobalFree(void* memory) {
  Fault fault;
  if (Os().Enter("GlobalFree", "GlobalFree(" + Os().Name(memory) + ")", fault) && fault.fails) {
    Os().SetLastErrorValue(fault.lastError);
    return memory;
  }
  return Os().Free(memory) ? nullptr : memory;
}

void Sleep(uint32_t milliseconds) {
  Fault fault;
  Os().Enter("Sleep", "Sleep(" + Number(milliseconds) + ")", fault);
}

int32_t MessageBoxA(void* ownerWindow, const char* text, const char* caption, uint32_t style) {
  Fault fault;
  std::string call = "MessageBoxA(" + Os().Name(ownerWindow) + ", \"" + text + "\", \"" + caption +
                     "\", " + Number(style) + ")";
  Os().AddMessage(text, caption);
  if (Os().Enter("MessageBoxA", call, fault) && fault.fails) return 0;
  return Os().MessageBoxResult();
}

int32_t CoInitialize(void* reserved) {
  Fault fault;
  if (Os().Enter("CoInitialize", "CoInitialize(" + Os().Name(reserved) + ")", fault) &&
      fault.fails) {
    return win32::kUnspecifiedFailure;
  }
  return 0;
}

void CoUninitialize() {
  Fault fault;
  Os().Enter("CoUninitialize", "CoUninitialize()", fault);
}

char* SysAllocStringByteLen(const char* source, uint32_t byteLength) {
  Fault fault;
  if (Os().Enter("SysAllocStringByteLen",
                 "SysAllocStringByteLen(" + Os().Name(source) + ", " + Number(byteLength) + ")",
                 fault) &&
      fault.fails) {
    return nullptr;
  }
  if (byteLength > 0x7FFFFFFFu) return nullptr;
  // Room for the allocator's own two-byte terminator, left unfilled like the rest, so
  // that the program must set every byte it relies on. The byte length goes before.
  char* string = Os().Allocate(size_t{byteLength} + 2, false, Os().StringOffset());
  if (string == nullptr) return nullptr;
  if (source != nullptr) std::memcpy(string, source, byteLength);
  std::memcpy(string - sizeof byteLength, &byteLength, sizeof byteLength);
  return string;
}

void SysFreeString(char* string) {
  Fault fault;
  Os().Enter("SysFreeString", "SysFreeString(" + Os().Name(string) + ")", fault);
  if (string != nullptr) Os().Free(string);
}

}  // extern "C"
