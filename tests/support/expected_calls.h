// The system calls that a whole run of firstline must make, in order, with their
// arguments, and how the run must end, for the common shapes of input and for any set of
// calls made to fail on the way. The host tests hold the scripted system's trace against
// it, the emulated runs of the shipped PE32 theirs, and firstline-check.exe the trace of
// the shipped file that it debugs: all render a call the same way, as
// "ReadFile(h1, mem2+48, 128, mem2+40, null)". Handles are named h1, h2... and storage
// mem1, mem2... in the order the system handed them out (a pointer into storage as
// mem2+48), and thread-local slots 0, 1... in the order TlsAlloc gave them.
//
// It is a model, written from the rules and not from the run-time's code, with two
// things taken from the code because the rules leave them open: the layout of the
// channel's block (RunLayout) and how the reader stores a long line, in a 256-byte chunk
// and then in segments of its own that grow with the line. Where the model and the code
// disagree, the trace shows it.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/error_number.h"

// What stands behind the name that the command line gives.
enum class Input {
  kNothing,  // no usable name (none, or one with a wildcard): nothing is opened
  kMissing,  // the open fails
  kDisk,     // a disk file
  kDevice,   // a character device or a pipe: read a byte at a time
};

struct ExpectedRun {
  std::string tail;  // the command line's tail, as the program copies it
  Input input = Input::kDisk;
  std::string bytes = {};  // what the file holds, or what the device gives before its end
  // What a device's read at its end leaves as the last error: 0 for a read of nothing,
  // or the error a pipe fails with there (ERROR_BROKEN_PIPE once its writer has gone).
  uint32_t endError = 0;
};

// What the calls of a run depend on besides the input.
struct RunLayout {
  uint32_t channelRecordBytes;  // a channel's record, before its buffer, in one block
  uint32_t bufferCountOffset;   // where in the record the count of bytes read is kept
  uint32_t segmentHeaderBytes;  // a line segment's header, before its bytes
  uint32_t errorModeBefore;     // the error mode the process starts with
};

// The layout of the run-time's blocks on the PE32 and at the width this code is built
// for: the host and the x86-64 twin share one, the PE32 has its own. A change of layout
// shows in the host trace tests, in the emulated runs of the PE32 and in the check's
// traced runs of both Windows builds.
RunLayout LayoutOfPe32(uint32_t errorModeBefore);
RunLayout LayoutOfThisWidth(uint32_t errorModeBefore);

// A call made to fail, or to do its work and then leave a last error.
struct InjectedFailure {
  std::string function;
  int nth = 1;  // counted from 1 among the calls of that function
  uint32_t lastError = 0;
  // true: the call fails as the function reports failures (INVALID_HANDLE_VALUE, FALSE,
  // null, ...) and does nothing else. false: it does its work and returns as usual, then
  // leaves lastError.
  bool fails = true;
};

// How a run ends, besides its calls.
struct ModelledRun {
  std::vector<std::string> calls;      // from CoInitialize to ExitProcess
  std::optional<std::string> boxText;  // none: no box at all
  uint32_t exitCode = 0;
  std::vector<ErrorNumber> numbers;  // recorded by the main routine, in order
  int leftAllocated = 0;             // blocks still held at ExitProcess, as the rules leave them
  std::vector<InjectedFailure> unreached;  // failures no call came to
};

// A whole run on `run` with `failures` injected. The calls the failures name must be ones
// that report failures (not SetErrorMode, SetLastError, GetLastError, GetCommandLineA,
// Sleep, CoUninitialize, SysFreeString or ExitProcess).
ModelledRun ModelRun(const ExpectedRun& run, const RunLayout& layout,
                     const std::vector<InjectedFailure>& failures = {});

// The calls of a run that ends normally, from CoInitialize to ExitProcess(0).
std::vector<std::string> ExpectedCalls(const ExpectedRun& run, const RunLayout& layout);

// The first line as the box shows it: the bytes of the line up to a NUL.
std::string ExpectedBoxText(const ExpectedRun& run);

// Where two traces part, with a little of what came before: for failure messages.
std::string TraceDifference(const std::vector<std::string>& got,
                            const std::vector<std::string>& want);
