// firstline.exe under the check's debugger (traced_run.h): every run of the one table of
// runs (tests/support/described_runs.h) that is marked for the check, on the real system,
// and each call of the fault table's run that can fail, failed in turn. Every run is held
// to the one model of a run through the one comparison the host tests and the emulated
// runs use too (tests/support/run_comparison.h): every call, every call after a failure
// too since two wrong paths can end alike, the exit code, the box or none and its text,
// and every string, handle and record given back as the model says.
#include <windows.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "case_files.h"
#include "check_case.h"
#include "pipe_server.h"
#include "tests/support/described_runs.h"
#include "tests/support/fault_sites.h"
#include "tests/support/run_comparison.h"
#include "tests/support/run_model.h"
#include "traced_run.h"

namespace {

constexpr char kPipeToken[] = "{pipe}";
// A run of the emulated PE32 under the debugger takes a few seconds; one that has not
// ended in this time will not.
constexpr DWORD kRunTimeoutMs = 60000;

enum class Source { kFiles, kPipeKeptOpen, kPipeClosedByWriter };

// What a case stands on: its files, or the pipe that the check serves.
struct Scene {
  std::string commandLine;  // {pipe} stands for the case's pipe
  Source source = Source::kFiles;
  std::vector<std::pair<std::string, std::string>> files = {};
  std::string pipeBytes = {};
};

// Makes the case's folder and what it stands on, then runs the program traced. Gives the
// command line it ran, the case's pipe named in it, in `commandLine`.
TracedRun RunScene(const std::string& caseName, const Scene& scene,
                   const std::vector<InjectedFault>& faults, const CheckSettings& settings,
                   std::string& commandLine, CaseOutcome& outcome) {
  TracedRun none;
  std::string folder = JoinPath(settings.scratchRoot, "traced-" + caseName);
  if (!outcome.Expect(MakeEmptyFolder(folder), "cannot make " + folder)) return none;
  CurrentFolderScope inFolder(folder);
  if (!outcome.Expect(inFolder.entered(), "cannot enter " + folder)) return none;
  for (const auto& [name, bytes] : scene.files) {
    if (!outcome.Expect(WriteBytes(name, bytes), "cannot write " + Shown(name))) return none;
  }
  commandLine = scene.commandLine;
  PipeServer pipe;
  if (scene.source != Source::kFiles) {
    std::string pipeName = PipeServer::NameFor("traced-" + caseName);
    commandLine.replace(commandLine.find(kPipeToken), sizeof kPipeToken - 1, pipeName);
    DWORD error =
        pipe.Start(pipeName, scene.pipeBytes,
                   scene.source == Source::kPipeKeptOpen ? PipeServer::Ending::kKeptOpen
                                                         : PipeServer::Ending::kClosedAfterReading);
    if (!outcome.Expect(error == 0,
                        "pipe " + Shown(pipeName) + ": error " + std::to_string(error))) {
      return none;
    }
  }
  outcome.Note("command line " + Shown(commandLine));
  TracedRun run = RunTraced(settings.programPath, commandLine, folder, faults, kRunTimeoutMs,
                            settings.stopRequested);
  outcome.Note(std::to_string(run.calls.size()) + " calls traced");
  return run;
}

// The mode the process started with, as the gate's first SetErrorMode reports it; 0 for
// a run that made no gated call.
uint32_t ModeBefore(const TracedRun& run) {
  for (const TracedCall& call : run.calls) {
    if (call.function == "SetErrorMode") return static_cast<uint32_t>(call.result);
  }
  return 0;
}

// What the check saw of a run besides its calls: how it ended, the boxes the program asked
// for, and what it was handed and did not give back. It cannot see the run-time's lock
// words, nor the numbers the main routine records.
RunOutcome Observed(const TracedRun& run) {
  RunOutcome outcome;
  outcome.problems = run.problems;
  outcome.exited = run.ended;
  outcome.exitCode = run.exitCode;
  std::map<int, uint64_t> held;  // by serial, with the bytes asked for
  std::set<int> handles;
  int badFrees = 0;
  for (const TracedCall& traced : run.calls) {
    const Call& call = traced.call;
    const Argument& named = traced.resultName;
    switch (call.function()) {
      case Function::kMessageBoxA:
        outcome.boxes.push_back({std::string(call.StringOf(call.argument(1))),
                                 std::string(call.StringOf(call.argument(2)))});
        break;
      case Function::kGlobalAlloc:
      case Function::kSysAllocStringByteLen:
        if (named.kind == Argument::Kind::kStorage) held[named.serial()] = call.argument(1).value;
        break;
      case Function::kCreateFileA:
        if (named.kind == Argument::Kind::kHandle) handles.insert(named.serial());
        break;
      // Given back whatever the close reports.
      case Function::kCloseHandle: handles.erase(call.argument(0).serial()); break;
      case Function::kSysFreeString:
      case Function::kGlobalFree: {
        const bool freed = call.function() == Function::kSysFreeString ||
                           (traced.returned && traced.result == 0 && !traced.answeredByCheck);
        if (!freed) break;
        const Argument& block = call.argument(0);
        if (block.kind == Argument::Kind::kStorage && block.offset == 0 &&
            held.count(block.serial()) == 1) {
          held.erase(block.serial());
        } else {
          ++badFrees;
        }
        break;
      }
      default: break;
    }
  }
  outcome.held = std::vector<HeldBlock>();
  for (const auto& [serial, bytes] : held) outcome.held->push_back({serial, bytes});
  outcome.handlesHeld = static_cast<int>(handles.size());
  outcome.badFrees = badFrees;
  return outcome;
}

// The run called `name` against the model of a run on `expected` with `failures`
// injected, through the one comparison: its calls, its end, its box and what it leaves.
void ExpectTheModelsRun(const std::string& name, const TracedRun& run, const ExpectedRun& expected,
                        const std::vector<InjectedFailure>& failures, CaseOutcome& outcome) {
  std::vector<Call> calls;
  calls.reserve(run.calls.size());
  for (const TracedCall& call : run.calls) calls.push_back(call.call);
  const ModelledRun want = ModelRun(expected, LayoutOfThisWidth(ModeBefore(run)), failures);
  for (const std::string& wrong : CompareWithModel(name, calls, nullptr, Observed(run), want)) {
    outcome.Fail(wrong);
  }
}

bool EmptyCommandLine(const DescribedRun& row) {
  return row.commandLine && row.commandLine->empty();
}

// What a described run stands on under Wine: the file under its name, the null device,
// or a pipe that the check serves in its place, kept open by its writer or closed by it
// once its bytes are read, as the end the row gives the pipe says.
Scene SceneOf(const DescribedRun& row) {
  Scene scene{CommandLineOf(row)};
  const std::string& name = row.fileName.empty() ? row.tail : row.fileName;
  if (row.file.input == Input::kDisk) scene.files = {{name, row.file.bytes}};
  if (row.file.input == Input::kPipe) {
    scene.commandLine = std::string("firstline.exe ") + kPipeToken;
    scene.source = row.file.endError == model_errors::kBrokenPipe ? Source::kPipeClosedByWriter
                                                                  : Source::kPipeKeptOpen;
    scene.pipeBytes = row.file.bytes;
  }
  // Wine gives a program started with an empty command line its own name instead: the
  // check answers GetCommandLineA with the empty line itself.
  if (EmptyCommandLine(row)) scene.commandLine = "firstline.exe";
  return scene;
}

// Whether the check answers a call of the run itself: a failure, or the empty command line.
bool Answered(const DescribedRun& row) { return !row.failures.empty() || EmptyCommandLine(row); }

void RunDescribed(const DescribedRun& row, const std::string& caseName,
                  const CheckSettings& settings, CaseOutcome& outcome) {
  outcome.Note(row.what);
  std::vector<InjectedFault> faults;
  for (const InjectedFailure& failure : row.failures) {
    faults.push_back({NameOf(failure.function), failure.nth, failure.lastError});
  }
  const bool emptyLine = EmptyCommandLine(row);
  if (emptyLine) faults.push_back({"GetCommandLineA", 1, 0, ""});
  std::string commandLine;
  TracedRun run = RunScene(row.underWine, SceneOf(row), faults, settings, commandLine, outcome);
  // With the command line answered empty, there is no tail at all.
  ExpectTheModelsRun(caseName, run, {emptyLine ? "" : ModelTail(commandLine), row.file},
                     row.failures, outcome);
  // And the box the row says, beside the model's.
  const std::vector<ShownBox> boxes = Observed(run).boxes;
  if (row.boxText && run.problems.empty()) {
    outcome.Expect(boxes.size() == 1 && boxes[0].text == *row.boxText,
                   caseName + ": the box does not show " + Shown(*row.boxText) +
                       ", as the table of runs says");
  }
}

std::string FaultName(const FaultSite& site, const FaultOutcome& failure) {
  return NameOf(site.function) + std::string("_") + std::to_string(site.nth) + "_error_" +
         std::to_string(static_cast<uint32_t>(failure.lastError));
}

// The described runs the check runs under Wine that it answers no call of (`answered`
// false), or those it does.
void AddDescribedRuns(bool answered, std::vector<CheckCase>& cases) {
  const char* theme = answered ? "fault" : "trace";
  for (const DescribedRun& row : DescribedRuns()) {
    if (row.underWine.empty() || Answered(row) != answered) continue;
    const std::string caseName = std::string(theme) + "/" + row.underWine;
    cases.push_back({theme, row.underWine,
                     [row, caseName](const CheckSettings& settings, CaseOutcome& outcome) {
                       RunDescribed(row, caseName, settings, outcome);
                     }});
  }
}

}  // namespace

std::vector<CheckCase> TracedCases(bool everyOutcome) {
  std::vector<CheckCase> cases;
  AddDescribedRuns(/*answered=*/false, cases);
  // Each call of the run that can fail, failed in turn: by default with the first of its
  // failures, which between them take every way the run can go.
  for (const FaultSite& site : FaultSites()) {
    size_t outcomes = everyOutcome ? site.outcomes.size() : 1;
    for (size_t i = 0; i < outcomes; ++i) {
      const FaultOutcome& failure = site.outcomes[i];
      std::string name = FaultName(site, failure);
      cases.push_back({"fault", name,
                       [site, failure, name](const CheckSettings& settings, CaseOutcome& outcome) {
                         // The fault table's disk file, with the failure. The model agrees with
                         // the fault table's end of the run: the host's sweep holds the two
                         // together.
                         const uint32_t lastError = static_cast<uint32_t>(failure.lastError);
                         DescribedRun row = SweepScenes()[0];
                         row.what = std::string(site.what) + ", failing with last error " +
                                    std::to_string(lastError);
                         row.underWine = name;
                         row.failures = {{site.function, site.nth, lastError}};
                         RunDescribed(row, "fault/" + name, settings, outcome);
                       }});
    }
  }
  AddDescribedRuns(/*answered=*/true, cases);
  return cases;
}
