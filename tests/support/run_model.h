// The one model of what firstline must do, written from the rules and not from the
// run-time's code: for a whole run (the frame, the main routine and the operations it
// calls) and for the run-time's channel operations one at a time, every system call in
// order with its arguments and the state it must run under, each operation's result, the
// numbers the main routine records, the box, the exit code and the blocks left held.
// Every way of judging a run asks it: the host trace tests and fault sweep, the emulated
// runs of the shipped PE32, the check of the shipped file (firstline-check.exe) and both
// fuzz targets.
//
// The model runs over a description of what the system answers (World): what an open of
// a name finds, and how the file behind it gives its bytes. It knows nothing of how a
// particular system decides those answers; runs over the scripted system ask the
// scripted system itself (tests/support/scripted_scene.h).
//
// Calls are values (tests/support/call.h), named as every trace names them: handles h1,
// h2... in the order the program got them, storage mem1, mem2... in the order the system
// handed it out (a pointer k bytes into it as memN+k), thread-local slots slot1, slot2...
// in the order TlsAlloc gave them. With each call comes the state it must run under, as
// the rules say (CallRules); with each run how it ends (ModelledRun). Every way of judging
// holds what it observes of a run to these through one comparison
// (tests/support/run_comparison.h).
//
// Two things are taken from the code, where the rules leave them open: the layout of the
// channel's block (RunLayout), and how the reader stores a long line (a 256-byte chunk,
// then segments of its own, each as large as the line before it, up to 1 MiB, and one
// Text of the line's exact length at its end). And where docs/BEHAVIOUR.md names a
// departure from the rules' letter that the program keeps, the model follows the
// program, and says so at the line where it does (run_model.cpp).
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/error_number.h"
#include "tests/support/call.h"
#include "tests/support/injected_failure.h"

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

// The functions the run-time calls through its system-call gate.
bool IsGated(Function function);

// The title of every box the program shows: the default one, as the main routine gives no
// title of its own.
inline constexpr char kModelTitle[] = "Corvantide";
// The x87 control word of a unit as FNSAVE leaves it, which the rules demand for the calls
// of the gate and of the box.
inline constexpr uint16_t kModelFreshControlWord = 0x037F;

// What must hold while a call runs, as the rules say. What they leave open (the locks
// before start-up has set them, say) is not demanded.
struct CallRules {
  std::optional<int32_t> gateLock;  // 0 free, -1 held
  std::optional<int32_t> channelListLock;
  std::optional<int32_t> openLock;
  std::optional<uint32_t> errorMode;
  bool freshFpu = false;  // the x87 unit reinitialised: kModelFreshControlWord
  std::optional<int> channelsListed;
};

// A message box: what it says, under which title.
struct ShownBox {
  std::string text;
  std::string title;
  friend bool operator==(const ShownBox& a, const ShownBox& b) {
    return a.text == b.text && a.title == b.title;
  }
};

// A run as the model has it: its calls, the state each must run under, and how it ends.
struct ModelledRun {
  std::vector<Call> calls;       // in order; a whole run's from CoInitialize to ExitProcess
  std::vector<CallRules> rules;  // call for call
  // Whether it ends in ExitProcess: a whole run does, the run-time's operations alone not.
  bool exits = true;
  uint32_t exitCode = 0;
  std::optional<ShownBox> box;             // none: no box at all
  std::vector<ErrorNumber> numbers;        // recorded by the main routine, in order
  std::vector<HeldBlock> held;             // blocks still held at the end
  int handlesHeld = 0;                     // handles the program has not given back
  std::vector<InjectedFailure> unreached;  // failures no call came to
};

// A whole run with `failures` injected. The calls the failures name must be ones that
// report failures (not SetErrorMode, SetLastError, GetLastError, GetCommandLineA, Sleep,
// CoUninitialize, SysFreeString or ExitProcess).
ModelledRun ModelRun(const std::string& tail, const World& world, const RunLayout& layout,
                     const std::vector<InjectedFailure>& failures = {});
ModelledRun ModelRun(const ExpectedRun& run, const RunLayout& layout,
                     const std::vector<InjectedFailure>& failures = {});

// The frame alone, around a main routine of a test's own that makes the calls `mainCalls`
// (named as the run names them: the frame's record is mem1) and gives `result`, with
// `failures` injected into the frame's calls.
ModelledRun ModelFrame(int32_t result, const RunLayout& layout,
                       const std::vector<InjectedFailure>& failures = {},
                       const std::vector<Call>& mainCalls = {});

// A gated call with the gate's own calls around it, the error mode before the gate being
// `errorModeBefore`: for tests that write a run's calls by hand.
std::vector<Call> ModelGated(const Call& call, uint32_t errorModeBefore);
// The pause and the box showing `message` under `title` (empty: the program's own) in
// `style`, as ShowMessage makes them: for tests that write a run's calls by hand.
std::vector<Call> ModelBox(const std::string& message, const std::string& title, uint32_t style);

// Where the tail of a command line begins, as an offset into `commandLine` (which holds
// no NUL); commandLine.size() when there is no tail.
size_t ModelTailStart(const std::string& commandLine);
std::string ModelTail(const std::string& commandLine);

// The bytes that end a line: for the tables of the reader's scan, which must not take a
// line's ends from the reader's own constants.
inline constexpr char kModelCarriageReturn = 0x0D;
inline constexpr char kModelEndOfFileMark = 0x1A;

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
  int handle = 0;     // hN
  int block = 0;      // memN: the record and its buffer
  int nameText = 0;   // memN: the name kept; 0 for none
  std::string name;   // the effective name it was opened by
  FileBehind file;    // what the open found
  bool disk = false;  // the program's device kind: a disk file or anything else
  int32_t recordLength = 0;
  uint64_t bufferPos = 0;
  uint32_t bufferIndex = 0;
  uint32_t bufferCount = 0;
  std::string buffer;     // its first bytes, as the last load left them
  uint64_t position = 0;  // the system's file pointer
  size_t reads = 0;       // reads the file has served, for its loads
};

// The line a read gives: its number, its bytes (none on failure) and its Text's storage,
// memN (0 for the empty Text).
struct ModelledLine {
  ErrorNumber error = kNoError;
  std::string line;
  int storage = 0;
};

class ModelScript;

// The run-time's operations on their own, as a program other than the main routine calls
// them, over `world` with `failures` injected, after start-up has prepared the run-time:
// every call they make, in order, the state each must run under, and what each gives.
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
  // A Text given back, by its storage; the empty Text (0) gives back nothing.
  void Release(int storage);
  // The box: `message` up to its first NUL, under `title` (the default title for an empty
  // one), with `style`.
  void ShowMessage(const std::string& message, const std::string& title, uint32_t style);

  // The open channel of that number; null for none.
  const ModelChannel* Channel(int16_t number) const;
  const std::vector<Call>& Calls() const;
  int LiveAllocations() const;
  int OpenHandles() const;
  // The operations so far as a run that has not ended: their calls and rules, the box
  // last shown, and what they hold.
  ModelledRun SoFar() const;

 private:
  friend class ProgramModel;
  std::unique_ptr<ModelScript> script_;
  World world_;
  std::vector<ModelChannel> channels_;
  std::optional<ShownBox> box_;
};
