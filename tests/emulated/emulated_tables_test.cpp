// The shipped PE32's own bytes, emulated, judged against the model of a run
// (tests/support/run_model.h) by the one judge of runs over the scripted system
// (tests/support/judged_runs.h) that the host tests use too: every described run, on each
// of the three CPUs (the i686, the Pentium III, the CPU with SSE2); every row of the
// end-to-end table that needs no real file system, on each; every failure of every call
// of the sweep scenes, at each occurrence and with each last error of the fault table, and
// every odd answer at their gated calls; every pair of failures on the disk file and the
// pipe. The sweeps spread their runs over the CPUs, and every table over the four ways
// the stack pointer may lie against a 16-byte boundary at the entry point. Each run is
// compared call by call with the model, and must end as it says (the box, the exit code,
// the blocks left) and keep the rules every run keeps.
//
// Usage: emulated_tables <firstline.exe> <firstline-debug.exe> [GoogleTest options]
// Prints how many runs and calls it checked, and writes that line to the file that
// FIRSTLINE_EMULATED_SUMMARY names, if it names one. Writes what of .text the tables ran
// (ShippedPe32::CoverageLog) to the file FIRSTLINE_EMULATED_COVERAGE names, if it names
// one, for the measure of coverage (tests/coverage).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/emulated/shipped_pe32.h"
#include "tests/support/described_runs.h"
#include "tests/support/end_to_end_rows.h"
#include "tests/support/judged_runs.h"
#include "tests/support/run_model.h"

namespace {

std::string programPath;
std::string debugCopyPath;

struct Totals {
  long long runs = 0;
  long long calls = 0;
};
Totals totals;

void FailTheTest(const std::string& message) { ADD_FAILURE() << message; }

void ReportEach(const std::vector<std::string>& wrong) {
  for (const std::string& message : wrong) ADD_FAILURE() << message;
}

// The settings of the run last made, for the reports of the sweeps, whose runs each have
// their own.
emulated::RunSettings lastSettings;

void ReportEachWithItsSettings(const std::vector<std::string>& wrong) {
  for (const std::string& message : wrong) {
    ADD_FAILURE() << message << " (the run" << emulated::Named(lastSettings) << ")";
  }
}

// The settings for run `n` of a table on `cpu`: the stack's slant in turn.
emulated::RunSettings On(emulated::Cpu cpu, size_t n) {
  emulated::RunSettings settings = emulated::SpreadSettings(n);
  settings.cpu = cpu;
  return settings;
}

class EmulatedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    program_ = emulated::ShippedPe32::Load(programPath, debugCopyPath, {}, error);
    if (!program_) loadError_ = error;
    if (program_) program_->RecordCoverage();
  }
  static void TearDownTestSuite() {
    const char* file = std::getenv("FIRSTLINE_EMULATED_COVERAGE");
    if (program_ && file != nullptr) std::ofstream(file) << program_->CoverageLog();
    program_.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(program_ != nullptr) << loadError_;
    scripted::SetReportHook(FailTheTest);
  }

  // The shipped bytes on the machine `settings` says.
  static WayOfRunning Emulated(const emulated::RunSettings& settings) {
    return Emulated([settings] { return settings; },
                    "on the shipped PE32" + emulated::Named(settings));
  }
  // The same, with settings of their own for each run.
  static WayOfRunning Emulated(const std::function<emulated::RunSettings()>& settingsOfRun,
                               const std::string& name) {
    return {LayoutOfPe32(0),
            [settingsOfRun](const std::string& commandLine) {
              lastSettings = settingsOfRun();
              const emulated::EmulatedRun run = program_->Run(commandLine, lastSettings);
              ++totals.runs;
              totals.calls += static_cast<long long>(scripted::Os().Calls().size());
              RunOutcome outcome;
              outcome.exited = run.exited;
              outcome.exitCode = run.exitCode;
              outcome.problems = run.problems;
              return outcome;
            },
            name};
  }
  // Each run on the next settings of the spread, for the sweeps.
  static WayOfRunning Spread() {
    auto next = std::make_shared<size_t>(0);
    return Emulated([next] { return emulated::SpreadSettings((*next)++); },
                    "on the shipped PE32, the CPUs and the stack's slants in turn");
  }

  static std::unique_ptr<emulated::ShippedPe32> program_;
  static std::string loadError_;
};

std::unique_ptr<emulated::ShippedPe32> EmulatedTest::program_;
std::string EmulatedTest::loadError_;

TEST_F(EmulatedTest, MakesTheCallsOfEveryDescribedRun) {
  size_t n = 0;
  for (emulated::Cpu cpu : emulated::kEveryCpu) {
    for (const DescribedRun& described : DescribedRuns()) {
      ReportEach(JudgeRun(Emulated(On(cpu, n++)), described));
    }
  }
}

// A line whose every pair of words holds a control byte takes the word step's slow way at
// every pair, a byte at a time, and hands on to the next pair by a tail call: a megabyte of
// such bytes, read without SSE2, record after record.
TEST_F(EmulatedTest, ReadsALongLineOfControlBytesWithoutSse2) {
  const DescribedRun controls{"a 1 MiB line of control bytes",
                              "controls.txt",
                              {Input::kDisk, std::string(1 << 20, '\x10')}};
  ReportEach(JudgeRun(Emulated(On(emulated::Cpu::kPentium3, 1)), controls));
}

TEST_F(EmulatedTest, EveryFailureOfEveryCallMakesTheModelledCalls) {
  EXPECT_GT(SweepEveryFailure(Spread(), ReportEachWithItsSettings), 0);
}

TEST_F(EmulatedTest, EveryPairOfFailuresMakesTheModelledCalls) {
  EXPECT_GT(SweepEveryPair(Spread(), Errors::kEvery, ReportEachWithItsSettings), 0);
}

// Builds, in a reset scripted system, the world an end-to-end row describes: its files
// and folders, its pipe, a file held by another; the null device is always there. Gives
// the row's command line, its pipe's name put in.
std::string BuildRowWorld(const EndToEndRow& row) {
  scripted::ResetOs();
  scripted::ScriptedOs& system = scripted::Os();
  system.AddFile("NUL", "", scripted::FileKind::kCharacterDevice);
  for (const std::string& folder : row.folders) {
    system.AddFile(folder, "", scripted::FileKind::kDirectory);
  }
  for (const RowFile& file : row.files) system.AddFile(file.name, file.bytes);
  std::string commandLine = row.commandLine;
  if (row.source != RowSource::kFiles) {
    const std::string pipe = "\\\\.\\pipe\\firstline-" + row.name + row.pipeNameEnd;
    commandLine.replace(commandLine.find(kPipeToken), sizeof kPipeToken - 1, pipe);
    system.AddFile(pipe, row.pipeBytes, scripted::FileKind::kPipe);
  }
  if (!row.heldFile.empty()) system.HoldOpen(row.heldFile, row.heldSharing);
  return commandLine;
}

// The end-to-end table's rows, each on the world it describes. The box must say what the
// row says, and the run be the model's. Each row runs on each CPU, whose line scans are
// two.
TEST_F(EmulatedTest, RunsTheEndToEndTable) {
  int rows = 0;
  size_t n = 0;
  for (const EndToEndRow& row : EndToEndRows()) {
    if (!row.notEmulated.empty()) continue;
    ++rows;
    for (emulated::Cpu cpu : emulated::kEveryCpu) {
      const emulated::RunSettings settings = On(cpu, n++);
      const std::string name = row.theme + "/" + row.name;
      const std::string what = name + emulated::Named(settings);
      const std::string commandLine = BuildRowWorld(row);
      ReportEach(JudgeRun(Emulated(settings), name, commandLine));
      if (row.text) {
        EXPECT_EQ(scripted::Os().Messages(), std::vector<std::string>{*row.text}) << what;
      }
      EXPECT_EQ(scripted::Os().Titles(), std::vector<std::string>{kModelTitle}) << what;
    }
  }
  EXPECT_GT(rows, 40) << "the end-to-end table lost its rows";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <firstline.exe> <firstline-debug.exe> [GoogleTest options]\n",
                 argv[0]);
    return 2;
  }
  programPath = argv[1];
  debugCopyPath = argv[2];
  int status = RUN_ALL_TESTS();
  char summary[160];
  std::snprintf(summary, sizeof summary,
                "emulated: %lld runs of the shipped PE32's own bytes, %lld calls checked\n",
                totals.runs, totals.calls);
  std::fputs(summary, stdout);
  // The test command shows it after the win32 tests.
  if (const char* file = std::getenv("FIRSTLINE_EMULATED_SUMMARY")) std::ofstream(file) << summary;
  return status;
}
