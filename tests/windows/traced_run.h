// firstline.exe under the system's debugging interface, as any debugger runs a program:
// the check sees every call that the program makes to an imported function, with its
// arguments and its result, in order, and can fail any one of them instead of letting it
// run. At the program's entry point each slot of its import address table is pointed at
// a breakpoint of its own, in a page that the check allocates in the process; a call
// then stops there, and the check either sends it on to the real function (with a
// second breakpoint as its return address, to see the result) or answers it itself: with
// the failure, the last error set by the program's own SetLastError, or with a string of
// the check's. The file on disk is never changed; what the check writes into the
// process is this:
//   - a page of its own with the breakpoints, and storage for the strings it answers
//     with;
//   - the import address table's slots, pointed at the breakpoints;
//   - an int3 on the entry point, until the program gets there (its byte then goes back);
//   - on the stack, the return address of each call that runs, swapped for a breakpoint;
//     and for a failed call that leaves a last error, a frame for SetLastError (its
//     return address, and on x86 its argument) over the failed call's own;
//   - the count of bytes read of a failed ReadFile: none.
// The program's code and data are otherwise left as they are.
//
// Where Wine differs from Windows here: it reports a breakpoint one byte past its int3
// (so either address names one), and the start address of its creation event is not the
// image's entry point (which is taken from the image's header instead).
//
// The box that a MessageBoxA call which runs puts up is answered with OK.
#pragma once

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "import_calls.h"

// A call that the check answers itself instead of letting it run: it fails, or, with an
// `answer`, gives a string that the system could have given.
struct InjectedFault {
  std::string function;
  int nth = 1;  // counted from 1 among the calls of that function
  // Left as the thread's last error, for a function that reports its failures so.
  uint32_t lastError = 0;
  // The call gives the address of these bytes and a NUL after them, which the check
  // keeps in the program's memory: for GetCommandLineA, a command line that Wine never
  // gives a program, say.
  std::optional<std::string> answer = std::nullopt;
};

struct TracedCall {
  std::string function;
  // As a trace keeps it: "ReadFile(h1, mem3+48, 128, mem3+40, null)".
  Call call = Call(Function::kCreateFileA);
  std::vector<Word> arguments;
  bool answeredByCheck = false;  // failed, or given an answer, by the check
  bool returned = false;         // ExitProcess never returns
  Word result = 0;
  // The name of what a call that ran handed out or took back: mem3 for storage, h1 for a
  // handle, slot1 for a thread-local slot. Null for every other call.
  Argument resultName = Argument::Null();
};

struct TracedRun {
  std::vector<TracedCall> calls;
  bool ended = false;
  DWORD exitCode = 0;
  // What went wrong with the run itself: an exception in the program, a call that the
  // check does not know, a fault that no call reached, no end in time. Empty for a run
  // that went as a run should, whatever its calls were.
  std::vector<std::string> problems;
};

// Runs `programPath` with exactly `commandLine` in `folder` under the debugger, failing
// the calls that `faults` name, until it ends or `timeoutMs` passes (then it is ended).
TracedRun RunTraced(const std::string& programPath, const std::string& commandLine,
                    const std::string& folder, const std::vector<InjectedFault>& faults,
                    DWORD timeoutMs, const std::atomic<bool>* stopRequested);

// Why the debugger cannot attach to the program on this system, in the words of the
// first debugged run, which never got as far as the program's entry point: the system
// refused to start it under the debugger, no debug event came, or the entry breakpoint
// never came (FIRSTLINE_CHECK_ATTACH_MS, the milliseconds the debugger is given to
// attach, lets a test see this). Empty before any run, and for good once the first run
// attached. Once it is known, RunTraced starts nothing more and gives a run whose one
// problem is this.
const std::string& DebuggerRefusal();

// How many runs this process has debugged so far, and how many calls they traced; a
// run that never attached is not counted.
struct TracedTotals {
  int runs = 0;
  long long calls = 0;
};
TracedTotals TracedRunTotals();
