// firstline.exe under the check's debugger (traced_run.h). The calls of whole runs are
// held against the description of the calls a run must make, which the host tests hold
// the scripted system's trace against too; and each call of a run that can fail is
// failed in turn, with what the failure must end in: the exit code, the box or none, its
// text, and every string, handle, record and slot given back as the rules say; and,
// since two wrong paths can end alike, every call after the failure against that
// description too.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "case_files.h"
#include "check_case.h"
#include "pipe_server.h"
#include "tests/support/fault_sites.h"
#include "tests/support/run_model.h"
#include "traced_run.h"

namespace {

constexpr char kPipeToken[] = "{pipe}";
// A run of the emulated PE32 under the debugger takes a few seconds; one that has not
// ended in this time will not.
constexpr DWORD kRunTimeoutMs = 60000;
constexpr uint32_t kStartupFailureExitCode = 255;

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

// What a run must end in, whatever failed on its way.
struct RunEnd {
  uint32_t exitCode = 0;
  std::optional<std::string> boxText;  // none: no box at all
  int leftAllocated = 0;               // blocks the rules leave held at the end
};

// The argument of a one-argument call as the trace writes it: "mem3" of "SysFreeString(mem3)".
std::string OnlyArgument(const TracedCall& call) {
  size_t open = call.call.find('(');
  return call.call.substr(open + 1, call.call.size() - open - 2);
}

int Count(const std::vector<TracedCall>& calls, const std::string& written) {
  int count = 0;
  for (const TracedCall& call : calls) count += call.call == written ? 1 : 0;
  return count;
}

// The rules every run keeps: its end, its box, and what it gives back.
void ExpectRunEnd(const TracedRun& run, const RunEnd& end, CaseOutcome& outcome) {
  // A run that went wrong as a run (an exception, a stop, a fault never reached) says
  // no more than that.
  for (const std::string& problem : run.problems) outcome.Fail(problem);
  if (!run.problems.empty() || !outcome.Expect(run.ended, "the program did not end")) return;
  const std::vector<TracedCall>& calls = run.calls;
  outcome.Expect(run.exitCode == end.exitCode, "exit code " + std::to_string(run.exitCode) +
                                                   ", want " + std::to_string(end.exitCode));
  std::string exit = "ExitProcess(" + std::to_string(end.exitCode) + ")";
  outcome.Expect(calls.size() >= 2 && calls.back().call == exit &&
                     calls[calls.size() - 2].call == "CoUninitialize()",
                 "the run does not end with CoUninitialize() and " + exit);
  outcome.Expect(Count(calls, "CoUninitialize()") == 1, "CoUninitialize is not called once");

  // The box: after the pause, with no owner, the default title and one OK button.
  std::vector<size_t> boxes;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].function == "MessageBoxA") boxes.push_back(i);
  }
  size_t box = calls.size();
  if (end.boxText) {
    if (outcome.Expect(boxes.size() == 1, std::to_string(boxes.size()) + " boxes, want 1")) {
      box = boxes[0];
      std::string want = "MessageBoxA(null, \"" + *end.boxText + "\", \"Corvantide\", 0)";
      outcome.Expect(calls[box].call == want,
                     "the box: " + Shown(calls[box].call) + ", want " + Shown(want));
      outcome.Expect(box > 0 && calls[box - 1].call == "Sleep(5)",
                     "the box does not come right after Sleep(5)");
    }
  } else {
    outcome.Expect(boxes.empty(), "a box, where the run must show none");
  }

  // Storage: every string handed out given back once; the thread record as the rules
  // leave it. Handles: every one opened closed once, before the box.
  int held = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    const TracedCall& call = calls[i];
    bool handedOut = call.function == "GlobalAlloc" || call.function == "SysAllocStringByteLen";
    if (handedOut && !call.resultName.empty()) {
      ++held;
      if (call.function == "SysAllocStringByteLen") {
        int frees = Count(calls, "SysFreeString(" + call.resultName + ")");
        outcome.Expect(frees == 1, call.resultName + " of " + call.call + " given back " +
                                       std::to_string(frees) + " times");
      }
    }
    if (call.function == "CreateFileA" && !call.resultName.empty()) {
      std::string close = "CloseHandle(" + call.resultName + ")";
      size_t closes = 0;
      size_t closedAt = calls.size();
      for (size_t j = i; j < calls.size(); ++j) {
        if (calls[j].call == close) {
          ++closes;
          closedAt = j;
        }
      }
      outcome.Expect(closes == 1 && closedAt < box,
                     call.resultName + " is not closed once before the box");
    }
    bool freed = (call.function == "SysFreeString" ||
                  (call.function == "GlobalFree" && call.returned && call.result == 0)) &&
                 !call.answeredByCheck;
    if (freed) {
      --held;
      outcome.Expect(OnlyArgument(call).rfind("mem", 0) == 0,
                     call.call + " gives back what was never handed out");
    }
  }
  outcome.Expect(
      held == end.leftAllocated,
      std::to_string(held) + " blocks held at the end, want " + std::to_string(end.leftAllocated));
  int slotsFreed = 0;
  for (const TracedCall& call : calls) slotsFreed += call.function == "TlsFree" ? 1 : 0;
  int wantFreed = end.exitCode == kStartupFailureExitCode ? 0 : 1;
  outcome.Expect(slotsFreed == wantFreed, "TlsFree called " + std::to_string(slotsFreed) +
                                              " times, want " + std::to_string(wantFreed));
}

// The mode the process started with, as the gate's first SetErrorMode reports it; 0 for
// a run that made no gated call.
uint32_t ModeBefore(const TracedRun& run) {
  for (const TracedCall& call : run.calls) {
    if (call.function == "SetErrorMode") return static_cast<uint32_t>(call.result);
  }
  return 0;
}

// The run's calls against the model of a run on `expected` with `failures` injected.
void ExpectModelledCalls(const TracedRun& run, const ExpectedRun& expected,
                         const std::vector<InjectedFailure>& failures, CaseOutcome& outcome) {
  if (!run.ended || !run.problems.empty()) return;
  std::vector<std::string> calls;
  for (const TracedCall& call : run.calls) calls.push_back(call.call);
  std::vector<std::string> want =
      ModelRun(expected, LayoutOfThisWidth(ModeBefore(run)), failures).calls;
  outcome.Expect(calls == want, TraceDifference(calls, want));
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
  const ExpectedRun expected{tail, row.file};
  ExpectRunEnd(run, {0, ModelRun(expected, LayoutOfThisWidth(ModeBefore(run))).boxText, 0},
               outcome);
  ExpectModelledCalls(run, expected, {}, outcome);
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
  return site.function + std::string("_") + std::to_string(site.nth) + "_error_" +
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
             std::string tail;
             TracedRun run = RunScene(
                 name, scene, {{site.function, site.nth, static_cast<uint32_t>(failure.lastError)}},
                 settings, tail, outcome);
             RunEnd end{site.exitCode, std::nullopt, site.leftAllocated};
             if (site.box == Box::kLine) end.boxText = SweepLine();
             if (site.box == Box::kEmpty) end.boxText = "";
             ExpectRunEnd(run, end, outcome);
             ExpectModelledCalls(
                 run, {tail, {Input::kDisk, SweepFile()}},
                 {{site.function, site.nth, static_cast<uint32_t>(failure.lastError)}}, outcome);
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
           ExpectRunEnd(run, {0, row.boxText, 0}, outcome);
           // The command line the check answers with is no failure.
           std::vector<InjectedFailure> failures;
           if (!row.fault.answer) {
             failures.push_back({row.fault.function, row.fault.nth, row.fault.lastError});
           }
           // With the command line answered empty, there is no tail at all.
           ExpectModelledCalls(run, {row.fault.answer ? "" : tail, row.file}, failures, outcome);
         }});
  }
  return cases;
}
