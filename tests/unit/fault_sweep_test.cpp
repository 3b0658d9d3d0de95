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

using CallSite = std::pair<std::string, int>;

std::string Shown(const CallSite& site) { return site.first + " #" + std::to_string(site.second); }

bool IsAmong(const std::string& function, const std::vector<std::string>& functions) {
  return std::find(functions.begin(), functions.end(), function) != functions.end();
}

// The calls of the last run that the scripted system can fail, in order, each with its
// number among its function's. The list is the scripted system's own, so a function that
// it learns to fail is swept from then on, and its calls must have rows in the table.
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

void ReportEach(const std::string& run, const std::vector<std::string>& wrong) {
  for (const std::string& message : wrong) ADD_FAILURE() << run << ": " << message;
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
      const InjectedFailure failure{site.function, site.nth,
                                    static_cast<uint32_t>(outcome.lastError)};
      SCOPED_TRACE(Shown({site.function, site.nth}) + " (" + site.what +
                   ") failing with last error " + win32::Decimal(outcome.lastError));
      for (const std::string& wrong : JudgeRun(HostWay(), scene, {failure})) ADD_FAILURE() << wrong;
      EXPECT_EQ(RecordedNumbers(), outcome.numbers);
      EXPECT_EQ(Os().exitCode, site.exitCode);
      if (site.box != Box::kNone) {
        EXPECT_EQ(Os().Titles(), std::vector<std::string>{"Corvantide"});
      }
      // Nothing left but the 84-byte thread record where the rules leave it.
      EXPECT_EQ(Os().AllocatedBytes(), 84u * site.leftAllocated);

      // The table, written by hand, and the model must agree.
      scripted::ResetOs();
      StageScene(scene);
      const ModelledRun want =
          ModelRun(scene.tail, ScriptedWorld(), LayoutOfThisWidth(0), {failure});
      EXPECT_EQ(want.numbers, outcome.numbers) << "the model and the table disagree";
      EXPECT_EQ(want.exitCode, site.exitCode) << "the model and the table disagree";
      EXPECT_EQ(want.leftAllocated, site.leftAllocated) << "the model and the table disagree";
      switch (site.box) {
        case Box::kLine: EXPECT_EQ(want.boxText, SweepLine()); break;
        case Box::kEmpty: EXPECT_EQ(want.boxText, std::string()); break;
        case Box::kNone: EXPECT_EQ(want.boxText, std::nullopt); break;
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
