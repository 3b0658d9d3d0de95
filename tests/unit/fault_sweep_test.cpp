// The whole program, run once cleanly to learn every place where it calls the system,
// then once per call site and last error with that one call failing. Every run must end
// as the rules say: the numbers recorded, the box, the exit code, and nothing left
// behind but what the rules themselves leave; and every call after the failure must be
// the one the description of a run's calls gives, since two wrong paths can end alike.
// Then every failure of every call of a disk file, a pipe and a device, and every pair
// of failures on the disk file and the pipe, each against that description.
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
#include "tests/support/described_runs.h"
#include "tests/support/expected_calls.h"
#include "tests/support/fault_sites.h"
#include "tests/support/scripted_scene.h"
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

const std::string kCommandLine = std::string("firstline.exe ") + kSweepFileName;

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
    Os().AddFile(kSweepFileName, SweepFile());
  }

  static void Fail(const std::string& function, int nth, win32::ErrorCode lastError) {
    Os().Inject(function, nth, {lastError});
  }

  // A fresh system holding what `scene` names, and the run-time state.
  static void PrepareScene(const DescribedRun& scene) {
    scripted::ResetOs();
    ResetProcessState();
    recorded.clear();
    StageScene(scene);
  }

  // Runs `scene` with `failures` injected and holds the run against the model.
  static void ExpectModelledRun(const DescribedRun& scene,
                                const std::vector<InjectedFailure>& failures) {
    const ModelledRun want = ModelRun(scene.run, LayoutOfThisWidth(0), failures);
    PrepareScene(scene);
    for (const InjectedFailure& failure : failures) {
      bool unreached = false;
      for (const InjectedFailure& u : want.unreached) {
        unreached |= u.function == failure.function && u.nth == failure.nth;
      }
      Os().Inject(failure.function, failure.nth,
                  {win32::ErrorCode{failure.lastError}, failure.fails, unreached});
    }
    EXPECT_EQ(scripted::RunProcess("firstline.exe " + scene.run.tail), want.exitCode);
    ASSERT_TRUE(Os().exited);
    const std::vector<std::string> calls = Os().Calls();
    EXPECT_TRUE(calls == want.calls) << TraceDifference(calls, want.calls);
    EXPECT_EQ(recorded, want.numbers);
    std::vector<std::string> boxes;
    if (want.boxText) boxes.push_back(*want.boxText);
    EXPECT_EQ(Os().Messages(), boxes);
    EXPECT_EQ(Os().liveAllocationsAtExit, want.leftAllocated);
    EXPECT_EQ(Os().openHandlesAtExit, 0);
    EXPECT_EQ(Os().badFrees, 0);
  }
};

std::string Described(const std::vector<InjectedFailure>& failures) {
  std::string text;
  for (const InjectedFailure& failure : failures) {
    text += (text.empty() ? "" : " and ") + Shown({failure.function, failure.nth}) +
            " failing with last error " + std::to_string(failure.lastError);
  }
  return text;
}

TEST_F(FaultSweepTest, EveryCallSiteFailingEndsAsTheRulesSay) {
  // The clean run: the line shown, nothing recorded, nothing left.
  Prepare();
  ASSERT_EQ(scripted::RunProcess(kCommandLine), 0u);
  ASSERT_EQ(recorded, std::vector<ErrorNumber>{});
  ASSERT_EQ(Os().Messages(), std::vector<std::string>{SweepLine()});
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
  for (const FaultSite& site : FaultSites()) tableSites.push_back(Shown({site.function, site.nth}));
  for (const CallSite& site : CallSites()) traceSites.push_back(Shown(site));
  ASSERT_EQ(tableSites, traceSites);

  for (const FaultSite& site : FaultSites()) {
    for (const FaultOutcome& outcome : site.outcomes) {
      Prepare();
      SCOPED_TRACE(Shown({site.function, site.nth}) + " (" + site.what +
                   ") failing with last error " + win32::Decimal(outcome.lastError));
      Fail(site.function, site.nth, outcome.lastError);
      EXPECT_EQ(scripted::RunProcess(kCommandLine), site.exitCode);
      ASSERT_TRUE(Os().exited);
      const ModelledRun want =
          ModelRun(SweepScenes()[0].run, LayoutOfThisWidth(0),
                   {{site.function, site.nth, static_cast<uint32_t>(outcome.lastError)}});
      const std::vector<std::string> calls = Os().Calls();
      EXPECT_TRUE(calls == want.calls) << TraceDifference(calls, want.calls);
      EXPECT_EQ(want.numbers, outcome.numbers) << "the model and the table disagree";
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

TEST_F(FaultSweepTest, EveryFailureOfEveryCallMakesTheModelledCalls) {
  for (const DescribedRun& scene : SweepScenes()) {
    const std::vector<InjectedFailure> failures =
        EveryFailureOf(ModelRun(scene.run, LayoutOfThisWidth(0)).calls);
    ASSERT_FALSE(failures.empty()) << scene.what;
    for (const InjectedFailure& failure : failures) {
      SCOPED_TRACE(std::string(scene.what) + ": " + Described({failure}));
      ExpectModelledRun(scene, {failure});
    }
  }
}

// Two failures in one run: the second meets a program that the first has sent down one
// of its error paths, or never comes. Each call with the first of its failures; the
// emulated runs of the PE32 take every pair of failures.
TEST_F(FaultSweepTest, EveryPairOfFailingCallsMakesTheModelledCalls) {
  for (const DescribedRun& scene : SweepScenes()) {
    if (scene.kind == SceneKind::kCharacterDevice) continue;
    const std::vector<InjectedFailure> failures =
        EveryFailureOf(ModelRun(scene.run, LayoutOfThisWidth(0)).calls, Errors::kFirst);
    for (size_t i = 0; i < failures.size(); ++i) {
      for (size_t j = i + 1; j < failures.size(); ++j) {
        const InjectedFailure& first = failures[i];
        const InjectedFailure& second = failures[j];
        SCOPED_TRACE(std::string(scene.what) + ": " + Described({first, second}));
        ExpectModelledRun(scene, {first, second});
        if (HasFailure()) return;  // one pair's report is enough to go on
      }
    }
  }
}
