// The whole program, run once cleanly to learn every place where it calls the system,
// then once per call site and last error with that one call failing. Every run must end
// as the fault table says (the numbers recorded, the box, the exit code, and nothing left
// behind but what the rules themselves leave), and must make, call by call, what the
// model of a run gives, since two wrong paths can end alike; the model must agree with
// the table. Then, through the one sweep driver the emulated runs of the PE32 use too,
// every failure and odd answer of every call of the sweep scenes, and every pair of
// failures on the disk file and the pipe.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/main_routine.h"
#include "tests/support/described_runs.h"
#include "tests/support/fault_sites.h"
#include "tests/support/judged_runs.h"
#include "tests/support/run_model.h"
#include "tests/support/scripted_scene.h"
#include "tests/unit/host_runs.h"
#include "tests/unit/run_time_fixture.h"

namespace {

using CallSite = std::pair<Function, int>;

std::string Shown(const CallSite& site) {
  return NameOf(site.first) + std::string(" #") + std::to_string(site.second);
}

bool IsAmong(Function function, const std::vector<Function>& functions) {
  return std::find(functions.begin(), functions.end(), function) != functions.end();
}

// The calls of the last run that the scripted system can fail, in order, each with its
// number among its function's. The list is the scripted system's own, so a function that
// it learns to fail is swept from then on, and its calls must have rows in the table.
std::vector<CallSite> CallSites() {
  std::vector<CallSite> sites;
  std::map<Function, int> counts;
  for (const Call& call : scripted::Os().Calls()) {
    if (IsAmong(call.function(), scripted::FaultableFunctions())) {
      sites.emplace_back(call.function(), ++counts[call.function()]);
    }
  }
  return sites;
}

void ReportEach(const std::vector<std::string>& wrong) {
  for (const std::string& message : wrong) ADD_FAILURE() << message;
}

using FaultSweepTest = RunTimeTest;

TEST_F(FaultSweepTest, EveryCallSiteFailingEndsAsTheTableSays) {
  const DescribedRun& scene = SweepScenes()[0];
  // The clean run: the line shown, nothing recorded, nothing left.
  ASSERT_EQ(JudgeRun(HostWay(), scene), std::vector<std::string>{});
  ASSERT_EQ(RecordedNumbers(), std::vector<ErrorNumber>{});
  ASSERT_EQ(Os().Messages(), std::vector<std::string>{SweepLine()});

  // Every call the run made is one the scripted system can fail or one that reports no
  // failure; a function it knows neither way would go unswept.
  for (const Call& call : Os().Calls()) {
    EXPECT_TRUE(IsAmong(call.function(), scripted::FaultableFunctions()) ||
                IsAmong(call.function(), scripted::FaultlessFunctions()))
        << call;
  }

  // The table covers exactly the call sites of that run, in their order.
  std::vector<std::string> tableSites, traceSites;
  for (const FaultSite& site : FaultSites()) tableSites.push_back(Shown({site.function, site.nth}));
  for (const CallSite& site : CallSites()) traceSites.push_back(Shown(site));
  ASSERT_EQ(tableSites, traceSites);

  for (const FaultSite& site : FaultSites()) {
    for (const FaultOutcome& outcome : site.outcomes) {
      const InjectedFailure failure{site.function, site.nth,
                                    static_cast<uint32_t>(outcome.lastError)};
      const std::string what = Shown({site.function, site.nth}) + " (" + site.what +
                               ") failing with last error " + win32::Decimal(outcome.lastError);
      // The run as the model says: its calls, numbers, exit code, box and the blocks
      // left, by their sizes.
      ReportEach(JudgeRun(HostWay(), scene, {failure}));
      EXPECT_EQ(RecordedNumbers(), outcome.numbers) << what;
      EXPECT_EQ(Os().exitCode, site.exitCode) << what;

      // The table, written by hand, and the model must agree.
      scripted::ResetOs();
      StageScene(scene);
      const ModelledRun want =
          ModelRun(scene.tail, ScriptedWorld(), LayoutOfThisWidth(0), {failure});
      const std::string disagree = what + ": the model and the table disagree";
      EXPECT_EQ(want.numbers, outcome.numbers) << disagree;
      EXPECT_EQ(want.exitCode, site.exitCode) << disagree;
      EXPECT_EQ(static_cast<int>(want.held.size()), site.leftAllocated) << disagree;
      switch (site.box) {
        case Box::kLine:
          EXPECT_EQ(want.box, (ShownBox{SweepLine(), kModelTitle})) << disagree;
          break;
        case Box::kEmpty: EXPECT_EQ(want.box, (ShownBox{"", kModelTitle})) << disagree; break;
        case Box::kNone: EXPECT_EQ(want.box, std::nullopt) << disagree; break;
      }
    }
  }
}

TEST_F(FaultSweepTest, EveryFailureOfEveryCallMakesTheModelledCalls) {
  EXPECT_GT(SweepEveryFailure(HostWay(), ReportEach), 0);
}

// Two failures in one run: the second meets a program that the first has sent down one
// of its error paths, or never comes. Each call with the first of its failures; the
// emulated runs of the PE32 take every pair of failures.
TEST_F(FaultSweepTest, EveryPairOfFailingCallsMakesTheModelledCalls) {
  EXPECT_GT(SweepEveryPair(HostWay(), Errors::kFirst, ReportEach), 0);
}

}  // namespace
