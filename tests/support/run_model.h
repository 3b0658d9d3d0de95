// The one model of what firstline must do, written from the rules and not from the
// run-time's code: for a whole run (the frame, the main routine and the operations it
// calls) and for the run-time's channel operations one at a time, every system call in
// order with its arguments, each operation's result, the numbers the main routine
// records, the box, the exit code and the blocks left held. Every way of judging a run
// asks it: the host trace tests and fault sweep, the emulated runs of the shipped PE32,
// the check of the shipped file (firstline-check.exe) and both fuzz targets.
//
// The model runs over a description of what the system answers (World): what an open of
// a name finds, and how the file behind it gives its bytes. It knows nothing of how a
// particular system decides those answers; runs over the scripted system ask the
// scripted system itself (tests/support/scripted_scene.h).
//
// Calls are written as every trace writes them: "ReadFile(h1, mem3+48, 128, mem3+40,
// null)". Handles are h1, h2... in the order the program got them, storage mem1, mem2...
// in the order the system handed it out (a pointer k bytes into it as memN+k), and
// thread-local slots 0, 1... as TlsAlloc gave them.
//
// Two things are taken from the code, where the rules leave them open: the layout of the
// channel's block (RunLayout), and how the reader stores a long line (a 256-byte chunk,
// then segments of its own, each as large as the line before it, up to 1 MiB, and one
// Text of the line's exact length at its end). And in one place the model follows the
// program rather than the rules' letter: on a channel that is not a disk file, a read
// that fails with ERROR_BROKEN_PIPE ends the input as ERROR_HANDLE_EOF does, and the
// bytes read before it are the line (docs/BEHAVIOUR.md).
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/error_number.h"

// The system's last errors the model gives meaning to.
namespace model_errors {
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kHandleEof = 38;
inline constexpr uint32_t kBrokenPipe = 109;
}  // namespace model_errors

// What stands behind a name.
enum class Input {
  kMissing,          // nothing: the open fails with `openError`
  kDisk,             // a disk file: read a record at a time
  kCharacterDevice,  // read a byte at a time
  kPipe,             // read a byte at a time
};

// What an open of a name finds, and how it gives its bytes.
struct FileBehind {
  Input input = Input::kMissing;
  std::string bytes = {};  // what the file holds, or what the device gives before its end
  // What a read at the end leaves as the last error: 0 for a read of nothing, or the
  // error a pipe fails with there (ERROR_BROKEN_PIPE once its writer has gone).
  uint32_t endError = 0;
  // The most bytes each read gives, in turn and then over again, however many are asked
  // for and available; none: as many as asked for and available. Only the end of the
  // input gives 0.
  std::vector<uint32_t> loads = {};
  // The last error an open leaves when nothing is there.
  uint32_t openError = model_errors::kFileNotFound;
};

// What an open of each name (as the program passes it to CreateFileA) finds, for the
// access and share mode the open asks.
using World =
    std::function<FileBehind(const std::string& name, uint32_t access, uint32_t shareMode)>;

// A world where whatever is opened finds `file`: for runs that open one name only.
World OneFile(const FileBehind& file);

// A run of the whole program on a command line whose tail is `tail`, over `file`.
struct ExpectedRun {
  std::string tail;  // the command line's tail, as the program copies it
  FileBehind file = {};
};

// What the calls of a run depend on besides the input.
struct RunLayout {
  uint32_t channelRecordBytes;  // a channel's record, before its buffer, in one block
  uint32_t bufferCountOffset;   // where in the record the count of bytes read is kept
  uint32_t segmentHeaderBytes;  // a line segment's header, before its bytes
  uint32_t errorModeBefore;     // the error mode the process starts with
};

// The layout of the run-time's blocks on the PE32 and at the width this code is built
// for: the host and the x86-64 twin share one, the PE32 has its own.
RunLayout LayoutOfPe32(uint32_t errorModeBefore);
RunLayout LayoutOfThisWidth(uint32_t errorModeBefore);

// A call answered otherwise than the system would on its own.
struct InjectedFailure {
  std::string function;
  int nth = 1;  // counted from 1 among the calls of that function
  uint32_t lastError = 0;
  // true: the call fails as the function reports failures (INVALID_HANDLE_VALUE, FALSE,
  // null, INVALID_SET_FILE_POINTER...) and does nothing else, leaving lastError. false: it
  // does its work and returns as usual, then leaves lastError.
  bool fails = true;
  // SetFilePointer that does its work only: it moves to, and reports, the position this
  // many bytes past the one asked for.
  int32_t movedBy = 0;
};

// The functions the run-time calls through its system-call gate.
const std::vector<std::string>& GatedFunctions();
bool IsGated(const std::string& function);

// "SetFilePointer #2 fails with last error 21", for messages.
std::string Described(const InjectedFailure& failure);
std::string Described(const std::vector<InjectedFailure>& failures);

// How a run ends, besides its calls.
struct ModelledRun {
  std::vector<std::string> calls;      // from CoInitialize to ExitProcess
  std::optional<std::string> boxText;  // none: no box at all
  uint32_t exitCode = 0;
  std::vector<ErrorNumber> numbers;        // recorded by the main routine, in order
  int leftAllocated = 0;                   // blocks still held at ExitProcess
  std::vector<InjectedFailure> unreached;  // failures no call came to
};

// A whole run with `failures` injected. The calls the failures name must be ones that
// report failures (not SetErrorMode, SetLastError, GetLastError, GetCommandLineA, Sleep,
// CoUninitialize, SysFreeString or ExitProcess).
ModelledRun ModelRun(const std::string& tail, const World& world, const RunLayout& layout,
                     const std::vector<InjectedFailure>& failures = {});
ModelledRun ModelRun(const ExpectedRun& run, const RunLayout& layout,
                     const std::vector<InjectedFailure>& failures = {});

// Where the tail of a command line begins, as an offset into `commandLine` (which holds
// no NUL); commandLine.size() when there is no tail.
size_t ModelTailStart(const std::string& commandLine);
std::string ModelTail(const std::string& commandLine);

// Whether a byte ends a line: a CR or a 0x1A, and no other (an LF after a CR is consumed
// with it on a disk file, but ends nothing itself). The model's reads treat each of the
// two in its own way; the host fuzz target's model of the scan asks this.
bool ModelEndsLine(char byte);

// The run-time's number for a last error of the system's, by the gate's table: the tests'
// one statement of the table.
ErrorNumber ModelGateNumber(uint32_t lastError);

// A channel as the model has it after an operation: the program's view of its buffer and
// the system's file pointer.
struct ModelChannel {
  int16_t number = 0;
  std::string handle;    // h1, h2...
  std::string block;     // the record and its buffer
  std::string nameText;  // the name kept; empty for none
  std::string name;      // the effective name it was opened by
  FileBehind file;       // what the open found
  bool disk = false;     // the program's device kind: a disk file or anything else
  int32_t recordLength = 0;
  uint64_t bufferPos = 0;
  uint32_t bufferIndex = 0;
  uint32_t bufferCount = 0;
  std::string buffer;     // its first bytes, as the last load left them
  uint64_t position = 0;  // the system's file pointer
  size_t reads = 0;       // reads the file has served, for its loads
};

// The line a read gives: its number, its bytes (none on failure) and the name of its
// Text's storage (empty for the empty Text).
struct ModelledLine {
  ErrorNumber error = kNoError;
  std::string line;
  std::string storage;
};

class ModelScript;

// The run-time's operations on their own, as a program other than the main routine calls
// them, over `world` with `failures` injected: every call they make, in order, and what
// each gives.
class ModelledRunTime {
 public:
  ModelledRunTime(World world, const RunLayout& layout,
                  const std::vector<InjectedFailure>& failures = {});
  ~ModelledRunTime();
  ModelledRunTime(const ModelledRunTime&) = delete;
  ModelledRunTime& operator=(const ModelledRunTime&) = delete;

  ErrorNumber OpenChannel(int16_t number, const std::string& name, uint16_t modeWord,
                          int32_t recordLength);
  ModelledLine ReadLine(int16_t number);
  ErrorNumber CloseChannel(int16_t number);
  // A Text given back, by the name of its storage; the empty Text gives back nothing.
  void Release(const std::string& storage);

  // The open channel of that number; null for none.
  const ModelChannel* Channel(int16_t number) const;
  const std::vector<std::string>& Calls() const;
  int LiveAllocations() const;
  int OpenHandles() const;
  std::vector<InjectedFailure> Unreached() const;

 private:
  friend class ProgramModel;
  std::unique_ptr<ModelScript> script_;
  World world_;
  std::vector<ModelChannel> channels_;
};

// Where two traces part, with a little of what came before: for failure messages.
std::string TraceDifference(const std::vector<std::string>& got,
                            const std::vector<std::string>& want);
