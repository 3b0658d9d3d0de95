// firstline.exe under the check's debugger (traced_run.h). Whole runs are held to the one
// model of a run, through the one comparison the host tests and the emulated runs use too
// (tests/support/run_comparison.h): every call, the exit code, the box or none and its
// text, and every string, handle and record given back as the model says. Each call of a
// run that can fail is failed in turn and held to the model in the same way, every call
// after the failure too, since two wrong paths can end alike.
#include <windows.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "case_files.h"
#include "check_case.h"
#include "pipe_server.h"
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
  std::string tail;  // {pipe} stands for the case's pipe
  Source source = Source::kFiles;
  std::vector<std::pair<std::string, std::string>> files = {};
  std::string pipeBytes = {};
};

// Makes the case's folder and what it stands on, then runs the program traced.
TracedRun RunScene(const std::string& caseName, const Scene& scene,
                   const std::vector<InjectedFault>& faults, const CheckSettings& settings,
                   std::string& tail, CaseOutcome& outcome) {
  TracedRun none;
  std::string folder = JoinPath(settings.scratchRoot, "traced-" + caseName);
  if (!outcome.Expect(MakeEmptyFolder(folder), "cannot make " + folder)) return none;
  CurrentFolderScope inFolder(folder);
  if (!outcome.Expect(inFolder.entered(), "cannot enter " + folder)) return none;
  for (const auto& [name, bytes] : scene.files) {
    if (!outcome.Expect(WriteBytes(name, bytes), "cannot write " + Shown(name))) return none;
  }
  tail = scene.tail;
  PipeServer pipe;
  if (scene.source != Source::kFiles) {
    std::string pipeName = PipeServer::NameFor("traced-" + caseName);
    tail.replace(tail.find(kPipeToken), sizeof kPipeToken - 1, pipeName);
    DWORD error =
        pipe.Start(pipeName, scene.pipeBytes,
                   scene.source == Source::kPipeKeptOpen ? PipeServer::Ending::kKeptOpen
                                                         : PipeServer::Ending::kClosedAfterReading);
    if (!outcome.Expect(error == 0,
                        "pipe " + Shown(pipeName) + ": error " + std::to_string(error))) {
      return none;
    }
  }
  std::string commandLine = tail.empty() ? "firstline.exe" : "firstline.exe " + tail;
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

struct TraceRow {
  std::string name;
  Scene scene;
  FileBehind file;  // what the program finds under the name
};

std::vector<TraceRow> TraceRows() {
  const std::string abc = "abc\r\nsecond line\r\n";
  const std::string pipeLine = "through the pipe\r\nsecond line\r\n";
  const std::string closedEarly = "the writer closed here";
  const std::string long300 = SweepLine().substr(0, 300) + "\r\nsecond line\r\n";
  // clang-format off
  return {
      {"disk_file", {"a.txt", Source::kFiles, {{"a.txt", abc}}}, {Input::kDisk, abc}},
      {"pipe", {kPipeToken, Source::kPipeKeptOpen, {}, pipeLine}, {Input::kPipe, pipeLine}},
      // Its writer gone, the pipe's next read fails with ERROR_BROKEN_PIPE.
      {"pipe_closed_before_any_CR", {kPipeToken, Source::kPipeClosedByWriter, {}, closedEarly},
       {Input::kPipe, closedEarly, model_errors::kBrokenPipe}},
      {"null_device", {"NUL"}, {Input::kCharacterDevice, ""}},
      {"missing_file", {"missing.txt", Source::kFiles, {{"a.txt", abc}}}, {Input::kMissing}},
      {"no_tail", {""}, {Input::kMissing}},
      {"first_line_of_300_bytes", {"long.txt", Source::kFiles, {{"long.txt", long300}}},
       {Input::kDisk, long300}},
      {"CR_ending_a_record", {kSweepFileName, Source::kFiles, {{kSweepFileName, SweepFile()}}},
       {Input::kDisk, SweepFile()}},
  };
  // clang-format on
}

void RunTraceRow(const TraceRow& row, const CheckSettings& settings, CaseOutcome& outcome) {
  std::string tail;
  TracedRun run = RunScene(row.name, row.scene, {}, settings, tail, outcome);
  ExpectTheModelsRun("trace/" + row.name, run, {tail, row.file}, {}, outcome);
}

// Failures that only a device or a pipe meets, read a byte at a time; and what the
// system may give that Wine does not.
struct OtherFault {
  std::string name;
  Scene scene;
  InjectedFault fault;
  std::string boxText;
  FileBehind file;  // what the run's calls are described with
};

std::vector<OtherFault> OtherFaults() {
  const std::string pipeLine = "through the pipe\r\n";
  // The third one-byte read fails, after "th" has come.
  // clang-format off
  return {
      {"pipe_read_fails_with_no_data", {kPipeToken, Source::kPipeKeptOpen, {}, pipeLine},
       {"ReadFile", 3, ERROR_NO_DATA}, "", {Input::kPipe, pipeLine}},
      // A pipe whose writer has gone, or a read at the end, ends the input: the line is
      // what came before.
      {"pipe_read_ends_at_broken_pipe", {kPipeToken, Source::kPipeKeptOpen, {}, pipeLine},
       {"ReadFile", 3, ERROR_BROKEN_PIPE}, "th", {Input::kPipe, pipeLine}},
      {"pipe_read_ends_at_end_of_file", {kPipeToken, Source::kPipeKeptOpen, {}, pipeLine},
       {"ReadFile", 3, ERROR_HANDLE_EOF}, "th", {Input::kPipe, pipeLine}},
      {"device_read_fails_with_crc", {"NUL"}, {"ReadFile", 1, ERROR_CRC}, "",
       {Input::kCharacterDevice, ""}},
      // A program started with an empty command line gets one on Windows; Wine gives it
      // its own name instead, so the check hands it the empty line itself: then there is
      // no tail at all.
      {"empty_command_line", {"a.txt", Source::kFiles, {{"a.txt", "abc\r\n"}}},
       {"GetCommandLineA", 1, 0, ""}, "", {Input::kMissing}},
  };
  // clang-format on
}

std::string FaultName(const FaultSite& site, const FaultOutcome& failure) {
  return NameOf(site.function) + std::string("_") + std::to_string(site.nth) + "_error_" +
         std::to_string(static_cast<uint32_t>(failure.lastError));
}

}  // namespace

std::vector<CheckCase> TracedCases(bool everyOutcome) {
  std::vector<CheckCase> cases;
  for (TraceRow& row : TraceRows()) {
    std::string name = row.name;
    cases.push_back({"trace", name,
                     [row = std::move(row)](const CheckSettings& settings, CaseOutcome& outcome) {
                       RunTraceRow(row, settings, outcome);
                     }});
  }
  // Each call of the run that can fail, failed in turn: by default with the first of its
  // failures, which between them take every way the run can go.
  for (const FaultSite& site : FaultSites()) {
    size_t outcomes = everyOutcome ? site.outcomes.size() : 1;
    for (size_t i = 0; i < outcomes; ++i) {
      const FaultOutcome& failure = site.outcomes[i];
      std::string name = FaultName(site, failure);
      cases.push_back(
          {"fault", name,
           [site, failure, name](const CheckSettings& settings, CaseOutcome& outcome) {
             outcome.Note(std::string(site.what) + ", failing with last error " +
                          std::to_string(static_cast<uint32_t>(failure.lastError)));
             Scene scene{kSweepFileName, Source::kFiles, {{kSweepFileName, SweepFile()}}};
             const uint32_t lastError = static_cast<uint32_t>(failure.lastError);
             std::string tail;
             TracedRun run = RunScene(name, scene, {{NameOf(site.function), site.nth, lastError}},
                                      settings, tail, outcome);
             // The model agrees with the fault table's end of the run: the host's sweep
             // holds the two together.
             ExpectTheModelsRun("fault/" + name, run, {tail, {Input::kDisk, SweepFile()}},
                                {{site.function, site.nth, lastError}}, outcome);
           }});
    }
  }
  for (OtherFault& row : OtherFaults()) {
    std::string name = row.name;
    cases.push_back(
        {"fault", name,
         [row = std::move(row)](const CheckSettings& settings, CaseOutcome& outcome) {
           std::string tail;
           TracedRun run = RunScene(row.name, row.scene, {row.fault}, settings, tail, outcome);
           // The command line the check answers with is no failure.
           std::vector<InjectedFailure> failures;
           if (!row.fault.answer) {
             failures.push_back(
                 {*FunctionNamed(row.fault.function), row.fault.nth, row.fault.lastError});
           }
           // With the command line answered empty, there is no tail at all.
           ExpectTheModelsRun("fault/" + row.name, run, {row.fault.answer ? "" : tail, row.file},
                              failures, outcome);
           // And the box the row says, beside the model's.
           const std::vector<ShownBox> boxes = Observed(run).boxes;
           if (run.problems.empty()) {
             outcome.Expect(boxes.size() == 1 && boxes[0].text == row.boxText,
                            "the box does not show " + Shown(row.boxText) + ", as the row says");
           }
         }});
  }
  return cases;
}
