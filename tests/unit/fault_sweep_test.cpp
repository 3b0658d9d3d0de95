// The whole program, run once cleanly to learn every place where it calls the system,
// then once per call site and last error with that one call failing. Every run must end
// as the rules say: the numbers recorded, the box, the exit code, and nothing left
// behind but what the rules themselves leave.
//
// The error word is watched through a link-time wrap of RecordError, as in
// main_routine_test.cpp.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/main_routine.h"
#include "runtime/syscall/record_error.h"
#include "tests/support/fault_sites.h"
#include "tests/unit/run_time_fixture.h"

namespace {

std::vector<int> recorded;

}  // namespace

extern "C" void __real__Z11RecordErrorR12RoutineFrameh(RoutineFrame& frame, ErrorNumber number);

extern "C" void __wrap__Z11RecordErrorR12RoutineFrameh(RoutineFrame& frame, ErrorNumber number) {
  __real__Z11RecordErrorR12RoutineFrameh(frame, number);
  recorded.push_back(number);
}

namespace {

const std::string kCommandLine = std::string("firstline.exe ") + kSweepFileName;

// Every function whose failure the program can meet. Not swept: GetCommandLineA,
// SetErrorMode, SetLastError, GetLastError, Sleep, SysFreeString and CoUninitialize
// report no failure.
const std::vector<std::string> kSweptFunctions = {
    "CoInitialize",   "TlsAlloc", "GlobalAlloc", "TlsSetValue",          "TlsGetValue",
    "GlobalFree",     "TlsFree",  "MessageBoxA", "CreateFileA",          "GetFileType",
    "SetFilePointer", "ReadFile", "CloseHandle", "SysAllocStringByteLen"};

using CallSite = std::pair<std::string, int>;

std::string Shown(const CallSite& site) { return site.first + " #" + std::to_string(site.second); }

// The swept calls of the last run, in order, each with its number among its function's.
std::vector<CallSite> CallSites() {
  std::vector<CallSite> sites;
  std::map<std::string, int> counts;
  for (const scripted::TraceEntry& entry : scripted::Os().Trace()) {
    for (const std::string& function : kSweptFunctions) {
      if (entry.function == function) sites.emplace_back(function, ++counts[function]);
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
    Os().AddFile(kSweepFileName, SweepFile());
  }

  static void Fail(const std::string& function, int nth, uint32_t lastError) {
    Os().Inject(function, nth, {lastError});
  }
};

TEST_F(FaultSweepTest, EveryCallSiteFailingEndsAsTheRulesSay) {
  // The clean run: the line shown, nothing recorded, nothing left.
  Prepare();
  ASSERT_EQ(scripted::RunProcess(kCommandLine), 0u);
  ASSERT_EQ(recorded, std::vector<int>{});
  ASSERT_EQ(Os().Messages(), std::vector<std::string>{SweepLine()});
  ASSERT_EQ(Os().liveAllocationsAtExit, 0);
  ASSERT_EQ(Os().openHandlesAtExit, 0);

  // The table covers exactly the call sites of that run, in their order.
  std::vector<std::string> tableSites, traceSites;
  for (const FaultSite& site : FaultSites()) tableSites.push_back(Shown({site.function, site.nth}));
  for (const CallSite& site : CallSites()) traceSites.push_back(Shown(site));
  ASSERT_EQ(tableSites, traceSites);

  for (const FaultSite& site : FaultSites()) {
    for (const FaultOutcome& outcome : site.outcomes) {
      Prepare();
      SCOPED_TRACE(Shown({site.function, site.nth}) + " (" + site.what +
                   ") failing with last error " + std::to_string(outcome.lastError));
      Fail(site.function, site.nth, outcome.lastError);
      EXPECT_EQ(scripted::RunProcess(kCommandLine), site.exitCode);
      ASSERT_TRUE(Os().exited);
      EXPECT_GE(Os().CallCount(site.function), site.nth) << "the failing call was not made";
      EXPECT_EQ(recorded, outcome.numbers);

      switch (site.box) {
        case Box::kLine: EXPECT_EQ(Os().Messages(), std::vector<std::string>{SweepLine()}); break;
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
