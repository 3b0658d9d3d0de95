// The shipped PE32's own bytes, emulated, against the description of a run's calls: every
// run the host trace test describes, with the CPU answering CPUID with and without SSE2;
// every failure of every call of a disk file, a pipe and a device, at each occurrence and
// with each last error of the fault table; every pair of failures on the disk file and
// the pipe. Each run is compared call by call with the model, and must end as it says
// (the box, the exit code, the blocks left) and keep the rules every run keeps.
//
// Usage: emulated_tables <firstline.exe> <firstline-debug.exe> [GoogleTest options]
// Prints how many runs and calls it checked, and writes that line to the file that
// FIRSTLINE_EMULATED_SUMMARY names, if it names one. Writes what of .text the tables ran
// (ShippedPe32::CoverageLog) to the file FIRSTLINE_EMULATED_COVERAGE names, if it names
// one, for the measure of coverage (tests/coverage).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/emulated/shipped_pe32.h"
#include "tests/fuzz/fuzz_model.h"
#include "tests/support/described_runs.h"
#include "tests/support/end_to_end_rows.h"
#include "tests/support/expected_calls.h"
#include "tests/support/fault_sites.h"
#include "tests/support/printable.h"
#include "tests/support/scripted_scene.h"
#include "tests/support/trace_rules.h"

namespace {

std::string programPath;
std::string debugCopyPath;

struct Totals {
  long long runs = 0;
  long long calls = 0;
};
Totals totals;

void FailTheTest(const std::string& message) { ADD_FAILURE() << message; }

std::string Described(const std::vector<InjectedFailure>& failures) {
  std::string text;
  for (const InjectedFailure& failure : failures) {
    text += (text.empty() ? " with " : " and ") + failure.function + " #" +
            std::to_string(failure.nth) + " failing with last error " +
            std::to_string(failure.lastError);
  }
  return text;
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

  // Runs `scene` with `failures` injected and holds the run against the model.
  static void ExpectModelledRun(const DescribedRun& scene,
                                const std::vector<InjectedFailure>& failures,
                                const emulated::RunSettings& settings = {}) {
    const ModelledRun want = ModelRun(scene.run, LayoutOfPe32(0), failures);
    scripted::ResetOs();
    StageScene(scene);
    for (const InjectedFailure& failure : failures) {
      bool unreached = false;
      for (const InjectedFailure& u : want.unreached) {
        unreached |= u.function == failure.function && u.nth == failure.nth;
      }
      scripted::Os().Inject(failure.function, failure.nth,
                            {win32::ErrorCode{failure.lastError}, failure.fails, unreached});
    }
    const emulated::EmulatedRun run = program_->Run("firstline.exe " + scene.run.tail, settings);
    scripted::ScriptedOs& system = scripted::Os();
    ++totals.runs;
    totals.calls += static_cast<long long>(system.Trace().size());
    for (const std::string& problem : run.problems) ADD_FAILURE() << problem;
    if (!run.problems.empty()) return;
    EXPECT_EQ(run.exitCode, want.exitCode);
    const std::vector<std::string> calls = system.Calls();
    EXPECT_TRUE(calls == want.calls) << TraceDifference(calls, want.calls);
    std::vector<std::string> boxes;
    if (want.boxText) boxes.push_back(*want.boxText);
    EXPECT_EQ(system.Messages(), boxes);
    EXPECT_EQ(system.liveAllocationsAtExit, want.leftAllocated);
    EXPECT_EQ(system.openHandlesAtExit, 0);
    EXPECT_EQ(system.badFrees, 0);
    for (const std::string& broken : BrokenTraceRules(system.Trace())) ADD_FAILURE() << broken;
    system.ReportUnreachedFaults();
  }

  static std::unique_ptr<emulated::ShippedPe32> program_;
  static std::string loadError_;
};

std::unique_ptr<emulated::ShippedPe32> EmulatedTest::program_;
std::string EmulatedTest::loadError_;

TEST_F(EmulatedTest, MakesTheCallsOfEveryDescribedRun) {
  for (bool sse2 : {true, false}) {
    for (const DescribedRun& described : DescribedRuns()) {
      SCOPED_TRACE(std::string(described.what) + (sse2 ? ", with SSE2" : ", without SSE2"));
      ExpectModelledRun(described, {}, {sse2});
    }
  }
}

// A line whose every pair of words holds a control byte takes the word step's slow way
// at every pair, which hands on to the next pair by a tail call: on the stack the PE32
// asks for, a megabyte of such bytes must not run out of it.
TEST_F(EmulatedTest, ReadsALongLineOfControlBytesWithoutSse2) {
  const DescribedRun controls{"a 1 MiB line of control bytes",
                              {"controls.txt", Input::kDisk, std::string(1 << 20, '\x10')},
                              SceneKind::kDisk};
  ExpectModelledRun(controls, {}, {false});
}

TEST_F(EmulatedTest, EveryFailureOfEveryCallMakesTheModelledCalls) {
  for (const DescribedRun& scene : SweepScenes()) {
    const std::vector<InjectedFailure> failures =
        EveryFailureOf(ModelRun(scene.run, LayoutOfPe32(0)).calls);
    ASSERT_FALSE(failures.empty()) << scene.what;
    for (const InjectedFailure& failure : failures) {
      SCOPED_TRACE(std::string(scene.what) + Described({failure}));
      ExpectModelledRun(scene, {failure});
    }
  }
}

TEST_F(EmulatedTest, EveryPairOfFailuresMakesTheModelledCalls) {
  for (const DescribedRun& scene : SweepScenes()) {
    if (scene.kind == SceneKind::kCharacterDevice) continue;
    const std::vector<InjectedFailure> failures =
        EveryFailureOf(ModelRun(scene.run, LayoutOfPe32(0)).calls);
    for (size_t i = 0; i < failures.size(); ++i) {
      for (size_t j = i + 1; j < failures.size(); ++j) {
        const InjectedFailure& first = failures[i];
        const InjectedFailure& second = failures[j];
        if (first.function == second.function && first.nth == second.nth) continue;
        SCOPED_TRACE(std::string(scene.what) + Described({first, second}));
        ExpectModelledRun(scene, {first, second});
        if (HasFailure()) return;  // one pair's report is enough to go on
      }
    }
  }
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

// What the description of a row's run is given, in the world BuildRowWorld made: the
// tail, and what opens under its name.
ExpectedRun DescribeRowRun(const EndToEndRow& row, const std::string& commandLine) {
  ExpectedRun expected{commandLine.substr(fuzz::ModelTailStart(commandLine)), Input::kMissing};
  const std::string name = expected.tail.substr(0, 255);
  auto& files = scripted::Os().Files();
  auto found = files.find(name);
  if (found != files.end() && found->second.kind != scripted::FileKind::kDirectory &&
      name != row.heldFile && name.find_first_of("\"<>|") == std::string::npos) {
    expected.input =
        found->second.kind == scripted::FileKind::kDisk ? Input::kDisk : Input::kDevice;
    expected.bytes = found->second.bytes;
  }
  return expected;
}

// The end-to-end table's rows, each on the world it describes. The box must say what the
// row says (or, for a row whose box only Windows knows, what the line is), and the calls
// must be the description's. Each row runs on a CPU with SSE2 and on one without, whose
// line scan is another.
TEST_F(EmulatedTest, RunsTheEndToEndTable) {
  int rows = 0;
  for (const EndToEndRow& row : EndToEndRows()) {
    if (!row.notEmulated.empty()) continue;
    ++rows;
    for (bool sse2 : {true, false}) {
      SCOPED_TRACE(row.theme + "/" + row.name + (sse2 ? ", with SSE2" : ", without SSE2"));
      const std::string commandLine = BuildRowWorld(row);
      const ExpectedRun expected = DescribeRowRun(row, commandLine);
      const ModelledRun want = ModelRun(expected, LayoutOfPe32(0));

      const emulated::EmulatedRun run = program_->Run(commandLine, {sse2});
      const scripted::ScriptedOs& system = scripted::Os();
      ++totals.runs;
      totals.calls += static_cast<long long>(system.Trace().size());
      for (const std::string& problem : run.problems) ADD_FAILURE() << problem;
      if (!run.problems.empty()) continue;
      EXPECT_EQ(run.exitCode, 0u);
      EXPECT_EQ(system.Messages(),
                std::vector<std::string>{row.text ? *row.text : ExpectedBoxText(expected)});
      EXPECT_EQ(system.Titles(), std::vector<std::string>{"Corvantide"});
      const std::vector<std::string> calls = system.Calls();
      EXPECT_TRUE(calls == want.calls) << TraceDifference(calls, want.calls);
      EXPECT_EQ(system.liveAllocationsAtExit, 0);
      EXPECT_EQ(system.openHandlesAtExit, 0);
      for (const std::string& broken : BrokenTraceRules(system.Trace())) ADD_FAILURE() << broken;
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
