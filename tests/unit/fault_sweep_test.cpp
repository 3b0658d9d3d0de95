// The whole program, run once cleanly to learn every place where it calls the system,
// then once per call site and last error with that one call failing. Every run must end
// as the rules say: the numbers recorded, the box, the exit code, and nothing left
// behind but what the rules themselves leave.
//
// The error word is watched through a link-time wrap of RecordError, as in
// main_routine_test.cpp.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/main_routine.h"
#include "runtime/syscall/record_error.h"
#include "tests/unit/run_time_fixture.h"

namespace {

std::vector<ErrorNumber> recorded;

}  // namespace

extern "C" void __real__Z11RecordErrorR12RoutineFrame11ErrorNumber(RoutineFrame& frame,
                                                                   ErrorNumber number);

extern "C" void __wrap__Z11RecordErrorR12RoutineFrame11ErrorNumber(RoutineFrame& frame,
                                                                   ErrorNumber number) {
  __real__Z11RecordErrorR12RoutineFrame11ErrorNumber(frame, number);
  recorded.push_back(number);
}

namespace {

// A first line of 383 bytes ending in CR LF, read through records of 128 bytes: the CR
// is the last byte of the third record, so the reader refills twice for the line and
// once more for the LF, and the line outgrows its first 256-byte chunk.
const std::string kLine = [] {
  std::string line;
  for (int i = 0; i < 383; ++i) line += static_cast<char>('a' + i % 26);
  return line;
}();
const std::string kFile = kLine + "\r\nsecond line\r\n";
const char kCommandLine[] = "firstline.exe sweep.txt";

struct Outcome {
  win32::ErrorCode lastError;        // what the failing call leaves
  std::vector<ErrorNumber> numbers;  // recorded by the main routine, in order
};

enum class Box { kLine, kEmpty, kNone };

struct Site {
  const char* function;
  int nth;  // counted from 1 among the calls of that function
  const char* what;
  std::vector<Outcome> outcomes;
  Box box;
  uint32_t exitCode;
  int leftAllocated;  // blocks still held at ExitProcess, as the rules leave them
};

// A failed open is followed by the read's kNoSuchChannel; a failed load during the read
// drops the line. A handle of INVALID_HANDLE_VALUE with last error 0 gives
// kInvalidRequest, as recording a 0 would.
// clang-format off
const std::vector<Outcome> kOpenFails = {
    {win32::kErrorFileNotFound, {kFileMissing, kNoSuchChannel}},
    {win32::kErrorPathNotFound, {kFolderMissing, kNoSuchChannel}},
    {win32::kErrorAccessDenied, {kAccessRefused, kNoSuchChannel}},
    {win32::kErrorSharingViolation, {kAccessRefused, kNoSuchChannel}},
    {win32::kErrorInvalidName, {kOtherSystemFailure, kNoSuchChannel}},
    {win32::kErrorSuccess, {kInvalidRequest, kNoSuchChannel}}};
const std::vector<Outcome> kLoadFailsInOpen = {
    {win32::kErrorNotReady, {kMediumNotReady, kNoSuchChannel}},
    {win32::kErrorCrc, {kMediumFault, kNoSuchChannel}},
    {win32::kErrorHandleEof, {kEndOfInput, kNoSuchChannel}},
    {win32::kErrorBrokenPipe, {kOtherSystemFailure, kNoSuchChannel}}};
const std::vector<Outcome> kLoadFailsInRead = {{win32::kErrorNotReady, {kMediumNotReady}},
                                               {win32::kErrorCrc, {kMediumFault}},
                                               {win32::kErrorHandleEof, {kEndOfInput}},
                                               {win32::kErrorBrokenPipe, {kOtherSystemFailure}}};

// In the order of the clean run's calls.
const std::vector<Site> kSites = {
    // Start-up.
    {"CoInitialize", 1, "COM for the main thread: ignored", {{win32::kErrorSuccess, {}}}, Box::kLine,
     0, 0},
    {"TlsAlloc", 1, "the thread-local slot", {{win32::kErrorNotEnoughMemory, {}}}, Box::kNone,
     255, 0},
    {"GlobalAlloc", 1, "the thread record", {{win32::kErrorNotEnoughMemory, {}}}, Box::kNone,
     255, 0},
    // The slot stays empty, so shutdown finds no record to free.
    {"TlsSetValue", 1, "storing the thread record", {{win32::kErrorInvalidParameter, {}}},
     Box::kLine, 0, 1},
    // GetCommandTail: then the open has an empty name.
    {"SysAllocStringByteLen", 1, "the copy of the tail",
     {{win32::kErrorSuccess, {kNoStorage, kUnusableName, kNoSuchChannel}}}, Box::kEmpty, 0, 0},
    // OpenChannel.
    {"SysAllocStringByteLen", 2, "the channel block",
     {{win32::kErrorSuccess, {kNoStorage, kNoSuchChannel}}}, Box::kEmpty, 0, 0},
    {"CreateFileA", 1, "opening the file", kOpenFails, Box::kEmpty, 0, 0},
    // Only the type decides: the file is then read a byte at a time, the line still whole.
    {"GetFileType", 1, "the file's kind, taken for a device", {{win32::kErrorInvalidHandle, {}}},
     Box::kLine, 0, 0},
    {"SetFilePointer", 1, "positioning for the first record", kLoadFailsInOpen, Box::kEmpty, 0,
     0},
    {"ReadFile", 1, "the first record", kLoadFailsInOpen, Box::kEmpty, 0, 0},
    {"SysAllocStringByteLen", 3, "the kept name",
     {{win32::kErrorSuccess, {kNoStorage, kNoSuchChannel}}}, Box::kEmpty, 0, 0},
    // ReadLine.
    {"SetFilePointer", 2, "positioning for the second record", kLoadFailsInRead, Box::kEmpty, 0,
     0},
    {"ReadFile", 2, "the second record", kLoadFailsInRead, Box::kEmpty, 0, 0},
    {"SetFilePointer", 3, "positioning for the third record", kLoadFailsInRead, Box::kEmpty, 0,
     0},
    {"ReadFile", 3, "the third record, ending in the CR", kLoadFailsInRead, Box::kEmpty, 0, 0},
    // The first two records fill the 256-byte chunk; the third needs room beyond it.
    {"SysAllocStringByteLen", 4, "the line's first segment past the chunk",
     {{win32::kErrorSuccess, {kNoStorage}}}, Box::kEmpty, 0, 0},
    // The line is complete, but the read fails all the same.
    {"SetFilePointer", 4, "positioning for the LF after the CR", kLoadFailsInRead, Box::kEmpty,
     0, 0},
    {"ReadFile", 4, "the record holding the LF", kLoadFailsInRead, Box::kEmpty, 0, 0},
    {"SysAllocStringByteLen", 5, "the line's exact Text, made at its end",
     {{win32::kErrorSuccess, {kNoStorage}}}, Box::kEmpty, 0, 0},
    // CloseChannel: the line was read before.
    {"CloseHandle", 1, "closing the channel", {{win32::kErrorInvalidHandle, {kInvalidRequest}}},
     Box::kLine, 0, 0},
    // ShowMessage: its result is not looked at.
    {"MessageBoxA", 1, "the box", {{win32::kErrorSuccess, {}}}, Box::kLine, 0, 0},
    // Shutdown: a record not found or not freed stays allocated.
    {"TlsGetValue", 1, "finding the thread record", {{win32::kErrorInvalidParameter, {}}},
     Box::kLine, 0, 1},
    {"GlobalFree", 1, "freeing the thread record", {{win32::kErrorInvalidHandle, {}}},
     Box::kLine, 0, 1},
    {"TlsSetValue", 2, "clearing the slot", {{win32::kErrorInvalidParameter, {}}}, Box::kLine, 0,
     0},
    {"TlsFree", 1, "releasing the slot", {{win32::kErrorInvalidParameter, {}}}, Box::kLine, 0, 0},
};
// clang-format on

using CallSite = std::pair<std::string, int>;

std::string Shown(const CallSite& site) { return site.first + " #" + std::to_string(site.second); }

bool IsAmong(const std::string& function, const std::vector<std::string>& functions) {
  return std::find(functions.begin(), functions.end(), function) != functions.end();
}

// The calls of the last run that the scripted system can fail, in order, each with its
// number among its function's. The list is the scripted system's own, so a function that
// it learns to fail is swept from then on, and its calls must have rows below.
std::vector<CallSite> CallSites() {
  std::vector<CallSite> sites;
  std::map<std::string, int> counts;
  for (const scripted::TraceEntry& entry : scripted::Os().Trace()) {
    if (IsAmong(entry.function, scripted::FaultableFunctions())) {
      sites.emplace_back(entry.function, ++counts[entry.function]);
    }
  }
  return sites;
}

class FaultSweepTest : public RunTimeTest {
 protected:
  // A fresh system and run-time state with the file in place.
  static void Prepare() {
    scripted::ResetOs();
    ResetProcessState();
    recorded.clear();
    Os().AddFile("sweep.txt", kFile);
  }

  static void Fail(const std::string& function, int nth, win32::ErrorCode lastError) {
    Os().Inject(function, nth, {lastError});
  }
};

TEST_F(FaultSweepTest, EveryCallSiteFailingEndsAsTheRulesSay) {
  // The clean run: the line shown, nothing recorded, nothing left.
  Prepare();
  ASSERT_EQ(scripted::RunProcess(kCommandLine), 0u);
  ASSERT_EQ(recorded, std::vector<ErrorNumber>{});
  ASSERT_EQ(Os().Messages(), std::vector<std::string>{kLine});
  ASSERT_EQ(Os().liveAllocationsAtExit, 0);
  ASSERT_EQ(Os().openHandlesAtExit, 0);

  // Every call the run made is one the scripted system can fail or one that reports no
  // failure; a function it knows neither way would go unswept.
  for (const scripted::TraceEntry& entry : Os().Trace()) {
    EXPECT_TRUE(IsAmong(entry.function, scripted::FaultableFunctions()) ||
                IsAmong(entry.function, scripted::FaultlessFunctions()))
        << entry.call;
  }

  // The table covers exactly the call sites of that run, in their order.
  std::vector<std::string> tableSites, traceSites;
  for (const Site& site : kSites) tableSites.push_back(Shown({site.function, site.nth}));
  for (const CallSite& site : CallSites()) traceSites.push_back(Shown(site));
  ASSERT_EQ(tableSites, traceSites);

  for (const Site& site : kSites) {
    for (const Outcome& outcome : site.outcomes) {
      Prepare();
      SCOPED_TRACE(Shown({site.function, site.nth}) + " (" + site.what +
                   ") failing with last error " + win32::Decimal(outcome.lastError));
      Fail(site.function, site.nth, outcome.lastError);
      EXPECT_EQ(scripted::RunProcess(kCommandLine), site.exitCode);
      ASSERT_TRUE(Os().exited);
      EXPECT_GE(Os().CallCount(site.function), site.nth) << "the failing call was not made";
      EXPECT_EQ(recorded, outcome.numbers);

      switch (site.box) {
        case Box::kLine: EXPECT_EQ(Os().Messages(), std::vector<std::string>{kLine}); break;
        case Box::kEmpty: EXPECT_EQ(Os().Messages(), std::vector<std::string>{""}); break;
        case Box::kNone: EXPECT_EQ(Os().Messages(), std::vector<std::string>{}); break;
      }
      if (site.box != Box::kNone) {
        EXPECT_EQ(Os().Titles(), std::vector<std::string>{"Corvantide"});
      }
      EXPECT_EQ(Os().CallCount("CoUninitialize"), 1);

      // Nothing left but the 84-byte thread record where the rules leave it.
      EXPECT_EQ(Os().liveAllocationsAtExit, site.leftAllocated);
      EXPECT_EQ(Os().AllocatedBytes(), 84u * site.leftAllocated);
      EXPECT_EQ(Os().openHandlesAtExit, 0);
      EXPECT_EQ(Os().badFrees, 0);
    }
  }
}

}  // namespace
