// An in-memory Win32 for the host tests: it defines every function of the program's
// system interface, keeps named files and open handles, lets a test make the n-th call of
// a function fail or leave a chosen last error, and records each call with the lock
// words and x87 control word in force while it ran.
//
// A fault that cannot act would let a test pass without testing anything, so the system
// refuses one injected into a function it does not know or whose scripted version
// ignores faults, and reports a fault that no call reached by the time the system is
// reset. Both go to the report hook: a test failure under GoogleTest, and a message and
// an abort elsewhere (the fuzz targets).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <csetjmp>
#include <map>
#include <string>
#include <vector>

#include "runtime/platform/system_api.h"

namespace scripted {

enum class FileKind { kDisk, kCharacterDevice, kPipe, kDirectory };

struct File {
  std::string bytes;
  FileKind kind = FileKind::kDisk;
  bool readable = true;  // false: opening for read is refused with ERROR_ACCESS_DENIED
  // A pipe that runs out of bytes: the last error its read then fails with
  // (ERROR_BROKEN_PIPE once the writer has closed); success reads 0 bytes.
  win32::ErrorCode endError = win32::kErrorBrokenPipe;
  // Short loads: the most bytes each read of a handle on the file gives, in turn and
  // then over again, however many are asked for and available. Each must be at least 1:
  // only the end of the file gives 0. None: as many as asked for and available.
  std::vector<uint32_t> loads;
};

// What an injected call does instead of its usual work.
struct Fault {
  win32::ErrorCode lastError = win32::kErrorSuccess;
  // true: the call fails as the function reports failures (INVALID_HANDLE_VALUE, FALSE,
  // null, ...). false: it does its work and returns as usual, then leaves lastError.
  bool fails = true;
  // Only for faults picked blind, as a fuzz target's input picks them: such a fault may
  // go unreached without a report. Every other fault must be reached.
  bool mayGoUnreached = false;
  // SetFilePointer that does its work (fails false): it moves to, and reports, the
  // position this many bytes past the one asked for.
  int32_t movedBy = 0;
};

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

// The scripted functions that honour an injected fault, and those that ignore one because
// they report no failure of their own; every scripted function is in one of the two.
const std::vector<std::string>& FaultableFunctions();
const std::vector<std::string>& FaultlessFunctions();

// Where the scripted system sends word of a test that misuses it. The default prints
// the message and aborts; the GoogleTest fixture turns it into a failure of the test.
using ReportHook = void (*)(const std::string& message);
void SetReportHook(ReportHook hook);

struct TraceEntry {
  // The function and its arguments, as "ReadFile(h1, mem3+48, 128, mem3+40, null)".
  std::string call;
  std::string function;
  int32_t gateLock;
  int32_t channelListLock;
  int32_t openLock;
  uint16_t fpuControlWord;
  uint32_t errorMode;
  int channelsListed;  // Channels in the run-time's list
};

struct Handle {
  std::string name;
  uint64_t position = 0;
  uint32_t access = 0;
  uint32_t shareMode = 0;
  bool ours = true;  // opened by the program, not held by the test
  int serial = 0;    // hN in a trace: the program's handles, counted from 1; 0 for the test's
  size_t reads = 0;  // the reads served, for the file's loads
};

// What an open of an existing file (OPEN_EXISTING) for `access` with `shareMode` gives,
// by the rules a real file system applies: the last error it fails with, or success and
// the file it opens.
struct Opening {
  win32::ErrorCode lastError = win32::kErrorSuccess;
  File file;
};
// What a read at the end of `file` leaves as the last error: a pipe's end error, and
// success, a read of nothing, for every other file.
win32::ErrorCode EndError(const File& file);

Opening OpenExisting(const std::map<std::string, File>& files, const std::vector<Handle>& holders,
                     const std::string& name, uint32_t access, uint32_t shareMode);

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

  // The `nth` call (counted from 1) of `function` behaves as `fault` says; a second
  // fault for the same call replaces the first. Refused, through the report hook, for a
  // function that is not scripted or whose scripted version ignores faults.
  void Inject(const std::string& function, int nth, Fault fault);
  // Reports each injected fault that no call has reached, unless it may go unreached.
  void ReportUnreachedFaults() const;

  // Observations.
  const std::vector<TraceEntry>& Trace() const { return trace_; }
  std::vector<std::string> Calls() const;
  // The calls of the named functions only, in order.
  std::vector<std::string> CallsOf(const std::vector<std::string>& functions) const;
  int CallCount(const std::string& function) const;
  int LiveAllocations() const { return static_cast<int>(allocations_.size()); }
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
  // Frees of storage that the allocator never gave or already took back.
  int badFrees = 0;

  // For the scripted functions themselves.
  bool Enter(const char* function, const std::string& call, Fault& fault);
  // ExitProcess's work but for leaving: the call traced, the state at the end kept.
  void RecordExit(uint32_t exitCode);
  void SetLastErrorValue(win32::ErrorCode value) { lastError_ = value; }
  void SetErrorModeValue(uint32_t value) { errorMode_ = value; }
  // `bytes` of storage `offset` bytes past the start of a block as the system aligns it;
  // null when the block source has no room.
  char* Allocate(size_t bytes, bool zeroed, size_t offset);
  // Where the string allocator's bytes begin in its block: one pointer's width in.
  size_t StringOffset() const;
  bool Free(void* data);
  // null, memN for the storage the system handed out N-th (memN+k for a pointer k bytes
  // into it), hN for a handle, ptr for anything else.
  std::string Name(const void* pointer) const;
  void* NewHandle(const std::string& name, uint32_t access, uint32_t shareMode, bool ours);
  Handle* HandleFor(void* value);
  bool CloseHandleValue(void* value);
  std::vector<const Handle*> HandlesOn(const std::string& name) const;
  // Every handle open on any file, the test's among them.
  std::vector<Handle> Holders() const;
  std::map<std::string, File>& Files() { return files_; }
  const char* CommandLine() const { return commandLine_.c_str(); }
  int32_t MessageBoxResult() const { return messageBoxResult_; }
  void AddMessage(const std::string& text, const std::string& title);
  std::vector<void*> tlsSlots;

 private:
  std::map<std::string, File> files_;
  std::map<void*, Handle> handles_;
  struct Allocation {
    size_t bytes;
    size_t offset;  // from the start of the block
  };
  std::map<void*, Allocation> allocations_;
  std::map<const void*, int> allocationSerials_;
  struct Injected {
    Fault fault;
    bool reached = false;
  };
  std::map<std::string, std::map<int, Injected>> faults_;
  std::map<std::string, int> callCounts_;
  std::vector<TraceEntry> trace_;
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
