// Times two programs against each other, in pairs, from process start to the moment a
// program's message box is up (or, for a program that shows none, to its exit).
//
// Usage: start_to_box <report file> <pairs> <label A> <box|exit> <command A>
//                                           <label B> <box|exit> <command B>
//
// One unrecorded warm-up pair comes first. Then each pair runs A and B back to back,
// A first in even pairs and B first in odd ones, so that neither always runs on what
// the other left warm. A run's clock starts just before CreateProcessA and stops when a
// visible window of the new process of the message box's class (the check's
// kDialogClass) exists or when the process has ended (either polled every millisecond).
// While the box is up the timer reads the process's peak working set, then closes the
// box with IDOK and waits for the exit. A run that shows no box, exits with a code other
// than 0 or takes longer than the time limit fails the whole measurement.
//
// The report is one JSON object, written when the measurement ends, whether it failed:
//   "pairs", "programs": [{"label", "waits_for": "box"|"exit", "command"}, A then B],
//   "runs": [{"pair" (-1 for the warm-up), "program", "ms", "peak_working_set_bytes"
//             (0 when it could not be read), "failure" (null, or what went wrong)}],
//   "failure": null, or the failed run's program and what went wrong;
//   "summary" (only when every run succeeded): "median_ratio", "min_ratio", "max_ratio"
//   of the per-pair ratios A / B, and "programs": {label: {"median_ms",
//   "max_peak_working_set_bytes"}}.

#include <windows.h>
// After windows.h, whose types it uses.
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/windows/message_box_window.h"

namespace {

constexpr DWORD kRunLimitMs = 300000;

struct Program {
  std::string label;
  bool waitsForBox;
  std::string commandLine;
};

struct Run {
  double milliseconds = 0;
  SIZE_T peakWorkingSet = 0;  // 0 when it could not be read
  bool ok = false;
  std::string failure;
};

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// A visible message box of the process, or null.
HWND FindBox(DWORD processId) {
  HWND window = nullptr;
  while ((window = FindWindowExA(nullptr, window, kDialogClass, nullptr)) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == processId && IsWindowVisible(window)) return window;
  }
  return nullptr;
}

Run RunOnce(const Program& program) {
  Run run;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::vector<char> commandLine(program.commandLine.begin(), program.commandLine.end());
  commandLine.push_back('\0');

  double start = Now();
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    run.failure = "CreateProcessA failed with " + std::to_string(GetLastError());
    return run;
  }
  // The timer polls the same way whichever end it waits for, so that its own load on
  // the machine is the same for both programs of a pair.
  HWND box = nullptr;
  bool exited = false;
  for (;;) {
    box = FindBox(process.dwProcessId);
    if (box != nullptr && program.waitsForBox) break;
    exited = WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0;
    if (exited || Now() - start > kRunLimitMs) break;
  }
  run.milliseconds = Now() - start;
  if (program.waitsForBox) {
    if (box == nullptr) {
      run.failure = "no message box appeared";
      TerminateProcess(process.hProcess, 1);
    } else {
      PROCESS_MEMORY_COUNTERS counters{};
      counters.cb = sizeof counters;
      if (K32GetProcessMemoryInfo(process.hProcess, &counters, sizeof counters)) {
        run.peakWorkingSet = counters.PeakWorkingSetSize;
      }
      PostMessageA(box, WM_COMMAND, IDOK, 0);
    }
  } else if (!exited) {
    run.failure = "did not exit in time";
    TerminateProcess(process.hProcess, 1);
  }
  if (WaitForSingleObject(process.hProcess, kRunLimitMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    if (run.failure.empty()) run.failure = "did not exit in time";
  }
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);

  if (run.failure.empty() && exitCode != 0) run.failure = "exit code " + std::to_string(exitCode);
  run.ok = run.failure.empty();
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

bool ParseProgram(char** arguments, Program& program) {
  std::string wait = arguments[1];
  if (wait != "box" && wait != "exit") return false;
  program = {arguments[0], wait == "box", arguments[2]};
  return true;
}

// A JSON string: the command lines hold backslashes and quotation marks.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

struct RecordedRun {
  int pair;
  const Program* program;
  Run run;
};

// The whole report; `summary` is left out when a run failed.
void WriteReport(FILE* report, int pairs, const Program& a, const Program& b,
                 const std::vector<RecordedRun>& runs, const std::string& failure) {
  std::fprintf(report, "{\n  \"pairs\": %d,\n  \"programs\": [\n", pairs);
  for (const Program* program : {&a, &b}) {
    std::fprintf(report, "    {\"label\": %s, \"waits_for\": \"%s\", \"command\": %s}%s\n",
                 Quoted(program->label).c_str(), program->waitsForBox ? "box" : "exit",
                 Quoted(program->commandLine).c_str(), program == &a ? "," : "");
  }
  std::fprintf(report, "  ],\n  \"runs\": [\n");
  std::vector<double> times[2];
  std::vector<double> peaks[2];
  for (size_t i = 0; i < runs.size(); ++i) {
    const RecordedRun& recorded = runs[i];
    std::fprintf(report,
                 "    {\"pair\": %d, \"program\": %s, \"ms\": %.3f, "
                 "\"peak_working_set_bytes\": %llu, \"failure\": %s}%s\n",
                 recorded.pair, Quoted(recorded.program->label).c_str(), recorded.run.milliseconds,
                 static_cast<unsigned long long>(recorded.run.peakWorkingSet),
                 recorded.run.ok ? "null" : Quoted(recorded.run.failure).c_str(),
                 i + 1 < runs.size() ? "," : "");
    if (recorded.pair < 0) continue;
    int which = recorded.program == &a ? 0 : 1;
    times[which].push_back(recorded.run.milliseconds);
    peaks[which].push_back(static_cast<double>(recorded.run.peakWorkingSet));
  }
  std::fprintf(report, "  ],\n  \"failure\": %s",
               failure.empty() ? "null" : Quoted(failure).c_str());
  if (failure.empty()) {
    // Runs are recorded a pair at a time, so the two lists pair up index by index.
    std::vector<double> ratios;
    for (size_t i = 0; i < times[0].size(); ++i) ratios.push_back(times[0][i] / times[1][i]);
    std::fprintf(report,
                 ",\n  \"summary\": {\n    \"median_ratio\": %.4f,\n    \"min_ratio\": %.4f,\n"
                 "    \"max_ratio\": %.4f,\n    \"programs\": {\n",
                 Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                 *std::max_element(ratios.begin(), ratios.end()));
    for (int which = 0; which < 2; ++which) {
      std::fprintf(
          report, "      %s: {\"median_ms\": %.3f, \"max_peak_working_set_bytes\": %.0f}%s\n",
          Quoted((which == 0 ? a : b).label).c_str(), Median(times[which]),
          *std::max_element(peaks[which].begin(), peaks[which].end()), which == 0 ? "," : "");
    }
    std::fprintf(report, "    }\n  }");
  }
  std::fprintf(report, "\n}\n");
}

}  // namespace

int main(int argc, char** argv) {
  Program a;
  Program b;
  int pairs = argc == 9 ? std::atoi(argv[2]) : 0;
  if (pairs < 1 || !ParseProgram(argv + 3, a) || !ParseProgram(argv + 6, b)) {
    std::fprintf(stderr,
                 "usage: start_to_box <report> <pairs> <label A> <box|exit> <command A> "
                 "<label B> <box|exit> <command B>\n");
    return 2;
  }
  FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) return 2;

  std::vector<RecordedRun> runs;
  std::string failure;
  for (int pair = -1; pair < pairs && failure.empty(); ++pair) {  // pair -1 warms up
    bool aFirst = pair % 2 == 0;
    Run first = RunOnce(aFirst ? a : b);
    Run second = RunOnce(aFirst ? b : a);
    const Run& runA = aFirst ? first : second;
    const Run& runB = aFirst ? second : first;
    for (const auto& [program, run] : {std::make_pair(&a, &runA), std::make_pair(&b, &runB)}) {
      runs.push_back({pair, program, *run});
      if (!run->ok && failure.empty()) {
        failure = program->label + " in pair " + std::to_string(pair) + ": " + run->failure;
      }
    }
  }
  WriteReport(report, pairs, a, b, runs, failure);
  std::fclose(report);
  if (!failure.empty()) std::fprintf(stderr, "start_to_box: %s\n", failure.c_str());
  return failure.empty() ? 0 : 1;
}
