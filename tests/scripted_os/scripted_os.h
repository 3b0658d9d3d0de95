// An in-memory Win32 for the host tests: it defines every function of the program's
// system interface (system_functions.cpp), keeps named files (file_system.h holds them
// and the rules of opening them) and open handles, lets a test make the n-th call of a
// function fail or leave a chosen last error, and records each call, as a value
// (tests/support/call.h), with the lock words, error mode and x87 control word in force
// while it ran.
//
// A fault that cannot act would let a test pass without testing anything, so the system
// refuses one injected into a function it does not know or whose scripted version
// ignores faults, and reports a fault that no call reached by the time the system is
// reset. Both go to the report hook: a test failure under GoogleTest, and a message and
// an abort elsewhere (the fuzz targets).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <csetjmp>
#include <map>
#include <string>
#include <vector>

#include "runtime/platform/system_api.h"
#include "tests/scripted_os/file_system.h"
#include "tests/support/call.h"
#include "tests/support/injected_failure.h"

namespace scripted {

// What the system asks of the program it serves, at each call: the run-time's lock words,
// the x87 control word in force and how many channels the run-time's list holds.
struct ProgramState {
  int32_t gateLock;
  int32_t channelListLock;
  int32_t openLock;
  uint16_t fpuControlWord;
  int channelsListed;
};

// The program the system serves. By default that is this process's own run-time; the
// emulator of the shipped PE32 serves the emulated program instead, whose state lives in
// its own memory and its own x87 unit.
class ServedProgram {
 public:
  virtual ~ServedProgram() = default;
  virtual ProgramState State() const = 0;
};
// Null goes back to this process's own run-time.
void SetServedProgram(const ServedProgram* program);

// Where the system's allocators take their blocks from, and how the system it stands for
// aligns them: blocks on boundaries of twice a pointer's width, and a string's bytes one
// pointer's width past that. By default the blocks are this process's and its pointers
// are the width of this build's; the emulator of the shipped PE32 gives blocks of the
// emulated program's memory, with 4-byte pointers.
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  virtual size_t PointerBytes() const = 0;
  // `bytes` at a boundary of twice PointerBytes(); null when there is no room.
  virtual void* Obtain(size_t bytes) = 0;
  virtual void Give(void* block) = 0;
};
// Null goes back to this process's heap. Set only while the system holds no storage.
void SetBlockSource(BlockSource* source);

// The scripted functions that honour an injected failure, and those that ignore one
// because they report no failure of their own; every scripted function is in one of the
// two. The list of the functions that can fail, for every test and fuzz target that picks
// them.
const std::vector<Function>& FaultableFunctions();
const std::vector<Function>& FaultlessFunctions();

// Where the scripted system sends word of a test that misuses it. The default prints
// the message and aborts; the GoogleTest fixture turns it into a failure of the test.
using ReportHook = void (*)(const std::string& message);
void SetReportHook(ReportHook hook);

// A call as the trace keeps it, for tests that look at a few calls by hand.
struct TraceEntry : CallState {
  TraceEntry(const Call& made, const CallState& state)
      : CallState(state), call(made), function(made.function()) {}
  Call call;
  Function function;
};

// The thread-local slots a process has: the system's DLLs hold those below the first that
// the program is given. An index in this range that the program never got still reads
// and writes, as on Windows; the trace names it as never allocated.
inline constexpr uint32_t kTlsSlots = 1088;

class ScriptedOs {
 public:
  ScriptedOs() = default;
  ScriptedOs(const ScriptedOs&) = delete;
  ScriptedOs& operator=(const ScriptedOs&) = delete;
  ~ScriptedOs();

  // The world.
  void AddFile(const std::string& name, const std::string& bytes, FileKind kind = FileKind::kDisk);
  File& FileNamed(const std::string& name);
  // Another holder keeps `name` open with read access, sharing what `shareMode` says.
  void HoldOpen(const std::string& name, uint32_t shareMode = 0);
  void SetCommandLine(const std::string& commandLine) { commandLine_ = commandLine; }
  void SetMessageBoxResult(int32_t result) { messageBoxResult_ = result; }

  // The call `failure` names behaves as it says; a second failure for the same call
  // replaces the first. One that `mayGoUnreached` (picked blind, as a fuzz target's input
  // picks it) may find no call without a report; every other must be reached. Refused,
  // through the report hook, for a function whose scripted version ignores failures.
  void Inject(const InjectedFailure& failure, bool mayGoUnreached = false);
  // The same for a function by its name, as tests write it; refused for a name that no
  // scripted function has.
  void Inject(const std::string& function, int nth,
              win32::ErrorCode lastError = win32::kErrorSuccess, bool fails = true,
              bool mayGoUnreached = false);
  // Reports each injected failure that no call has reached, unless it may go unreached.
  void ReportUnreachedFaults() const;

  // Observations. The calls, and the state each ran under, call for call.
  const std::vector<Call>& Calls() const { return calls_; }
  const std::vector<CallState>& States() const { return states_; }
  // The two together, made on asking.
  std::vector<TraceEntry> Trace() const;
  // The calls of the named functions only, in order (a name that is no function's is
  // reported, as the report hook says).
  std::vector<Call> CallsOf(const std::vector<std::string>& functions) const;
  int CallCount(Function function) const { return callCounts_[static_cast<size_t>(function)]; }
  int CallCount(const std::string& function) const;
  int LiveAllocations() const { return static_cast<int>(allocations_.size()); }
  // The blocks held now, by their serials and the bytes their calls asked for.
  std::vector<HeldBlock> Held() const;
  int OpenHandles() const;
  size_t PeakAllocatedBytes() const { return peakBytes_; }
  size_t AllocatedBytes() const { return currentBytes_; }
  win32::ErrorCode LastError() const { return lastError_; }
  uint32_t ErrorMode() const { return errorMode_; }
  // Bytes not yet read from a pipe or device.
  std::string Unread(const std::string& name);
  // The bytes of every shown message box, in order.
  const std::vector<std::string>& Messages() const { return messages_; }
  const std::vector<std::string>& Titles() const { return titles_; }

  // Set by ExitProcess.
  bool exited = false;
  uint32_t exitCode = 0;
  int liveAllocationsAtExit = -1;
  int openHandlesAtExit = -1;
  std::vector<HeldBlock> heldAtExit;
  // Frees of storage that the allocator never gave or already took back.
  int badFrees = 0;

  // For the scripted functions themselves. Records the call; gives the failure injected
  // into it, or null.
  const InjectedFailure* Enter(Call call);
  // ExitProcess's work but for leaving: the call traced, the state at the end kept.
  void RecordExit(uint32_t exitCode);
  void SetLastErrorValue(win32::ErrorCode value) { lastError_ = value; }
  void SetErrorModeValue(uint32_t value) { errorMode_ = value; }
  // `bytes` of storage `offset` bytes past the start of a block as the system aligns it,
  // `asked` bytes of which the call asked for; null when the block source has no room.
  char* Allocate(size_t bytes, bool zeroed, size_t offset, size_t asked);
  // Where the string allocator's bytes begin in its block: one pointer's width in.
  size_t StringOffset() const;
  bool Free(void* data);
  // null, memN for the storage the system handed out N-th (memN+k for a pointer k bytes
  // into it), hN for a handle, ptr for anything else.
  Argument Name(const void* pointer) const;
  void* NewHandle(const std::string& name, uint32_t access, uint32_t shareMode, bool ours);
  Handle* HandleFor(void* value);
  bool CloseHandleValue(void* value);
  // Every handle open on any file, the test's among them.
  std::vector<Handle> Holders() const;
  std::map<std::string, File>& Files() { return files_; }
  const char* CommandLine() const { return commandLine_.c_str(); }
  int32_t MessageBoxResult() const { return messageBoxResult_; }
  void AddMessage(const std::string& text, const std::string& title);

  // Thread-local slots. The first the program gets follows from the command line, so that
  // it differs between runs and is the same whenever a run is replayed.
  uint32_t AllocateSlot();  // TLS_OUT_OF_INDEXES when none is left
  bool FreeSlot(uint32_t index);
  void** SlotValue(uint32_t index);  // null for an index out of range
  // slotN for the slot TlsAlloc gave the program N-th, or the index never allocated.
  Argument SlotName(uint32_t index) const;

 private:
  void TakeSystemsSlots();

  std::map<std::string, File> files_;
  std::map<void*, Handle> handles_;
  struct Allocation {
    size_t bytes;
    size_t offset;  // from the start of the block
    size_t asked;   // the bytes its call asked for
    int serial;     // memN
  };
  std::map<void*, Allocation> allocations_;
  struct Injected {
    InjectedFailure failure;
    bool mayGoUnreached = false;
    bool reached = false;
  };
  std::array<std::map<int, Injected>, kFunctionCount> faults_;
  std::array<int, kFunctionCount> callCounts_ = {};
  std::vector<Call> calls_;
  std::vector<CallState> states_;
  std::vector<std::string> messages_;
  std::vector<std::string> titles_;
  std::string commandLine_;
  win32::ErrorCode lastError_ = win32::kErrorSuccess;
  uint32_t errorMode_ = 0;
  int32_t messageBoxResult_ = 1;
  size_t currentBytes_ = 0;
  size_t peakBytes_ = 0;
  int nextAllocationSerial_ = 1;
  int nextHandleSerial_ = 1;
  int handlesMade_ = 0;
  std::vector<bool> slotsTaken_;          // by the system's DLLs or the program
  std::vector<uint32_t> slotsMade_;       // what TlsAlloc gave the program, in order
  std::map<uint32_t, void*> slotValues_;  // every slot written, whoever it is
};

// The one scripted system of the test process.
ScriptedOs& Os();
// A fresh system: no files, no calls, no faults. First reports the faults of the system
// it replaces that no call reached; then frees whatever was left allocated, so that one
// failing test does not spoil the next.
void ResetOs();

// Where ExitProcess jumps back to, set by RunProcess.
extern jmp_buf processExit;

// Starts the program's entry point on `commandLine` and gives the exit code it passed to
// ExitProcess, which returns here instead of ending the test process.
uint32_t RunProcess(const std::string& commandLine);

}  // namespace scripted
