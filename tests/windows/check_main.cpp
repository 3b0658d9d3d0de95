// firstline-check.exe [--report=<file.xml>] [--only=<text>] [--without-debugger]
//                     [--every-failure] [<path of firstline.exe>]
//
// Checks a firstline.exe on the system it runs on, Windows or Wine: the one beside this
// program, or the one named. Every case of the table runs against it in a fresh
// temporary folder; one line per case and a summary go to the console, and a JUnit XML
// report beside this program (or where --report says). --only runs the cases whose
// "theme/name" holds the text; given more than once, those that hold any of the texts. The cases of
// the themes "trace" and "fault" run firstline.exe under this program's debugger;
// --without-debugger leaves them out, for a system whose security software forbids debugging. Where
// the debugger cannot attach to the first of them, the check says so once and leaves them out all
// the same, instead of waiting in each; the summary says so. --every-failure fails each call with
// every failure of the table, not only the first. The exit code is 0 when no case failed, 1 when
// one did, 2 when the run could not begin, 3 when it was stopped (Ctrl+C). Whatever the run made
// goes again before it ends: the temporary folder, the drive mapping, the programs it started.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "case_files.h"
#include "check_case.h"
#include "child_process.h"
#include "junit_report.h"
#include "scratch_space.h"
#include "traced_run.h"

namespace {

constexpr char kReportName[] = "firstline-check-report.xml";
constexpr int kExitFailed = 1;
constexpr int kExitCannotRun = 2;
constexpr int kExitStopped = 3;
// How long the system may wait for the run to tidy up after Ctrl+C or a closed console.
constexpr DWORD kTidyTimeoutMs = 15000;

std::atomic<bool> stopRequested{false};
HANDLE tidiedUp = nullptr;  // set once nothing of the run is left

BOOL WINAPI OnConsoleControl(DWORD) {
  stopRequested = true;
  // The case under way sees its program end at once and stops waiting for a box.
  ChildProcess::EndAll();
  WaitForSingleObject(tidiedUp, kTidyTimeoutMs);
  return TRUE;
}

std::string Folder(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string ThisProgram() {
  char path[MAX_PATH * 4] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  return std::string(path, length);
}

// The full path of `path`, so that every case names the same file from its own folder.
std::string FullPath(const std::string& path) {
  char full[MAX_PATH * 4] = {};
  DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return length == 0 || length >= sizeof full ? path : std::string(full, length);
}

// A function of ntdll that may not be there, as its own type; null when it is not.
template <typename Function>
Function NtdllFunction(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), name)));
}

// "Windows 10.0.19045" or, under Wine, "Wine 8.0 (on Windows 10.0.19045)". RtlGetVersion
// tells the truth where GetVersionEx gives what the manifest asks for.
std::string SystemName() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  auto getVersion = NtdllFunction<LONG(WINAPI*)(OSVERSIONINFOW*)>("RtlGetVersion");
  std::string windows = "Windows";
  if (getVersion != nullptr && getVersion(&version) == 0) {
    windows += " " + std::to_string(version.dwMajorVersion) + "." +
               std::to_string(version.dwMinorVersion) + "." + std::to_string(version.dwBuildNumber);
  }
  auto wineVersion = NtdllFunction<const char*(CDECL*)()>("wine_get_version");
  if (wineVersion == nullptr) return windows;
  return std::string("Wine ") + wineVersion() + " (on " + windows + ")";
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

struct Options {
  std::string program;
  std::string report;
  std::vector<std::string> only;
  bool withoutDebugger = false;
  bool everyFailure = false;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument.rfind("--report=", 0) == 0) {
      options.report = argument.substr(std::strlen("--report="));
    } else if (argument.rfind("--only=", 0) == 0) {
      options.only.push_back(argument.substr(std::strlen("--only=")));
    } else if (argument == "--without-debugger") {
      options.withoutDebugger = true;
    } else if (argument == "--every-failure") {
      options.everyFailure = true;
    } else if (argument.rfind("--", 0) == 0 || !options.program.empty()) {
      return false;
    } else {
      options.program = argument;
    }
  }
  return true;
}

void PrintRecord(const CaseRecord& record) {
  static const char* const kWords[] = {"PASS", "FAIL", "OBSERVED"};
  const CaseOutcome& outcome = record.outcome;
  std::printf("%-8s %s/%s (%s)\n", kWords[static_cast<int>(outcome.verdict())],
              record.theme.c_str(), record.name.c_str(), Seconds(record.seconds).c_str());
  if (outcome.verdict() == Verdict::kFailed) {
    for (const std::string& failure : outcome.failures()) {
      std::printf("         failed: %s\n", failure.c_str());
    }
    for (const std::string& note : outcome.notes())
      std::printf("         note: %s\n", note.c_str());
  }
  for (const std::string& seen : outcome.observations()) {
    std::printf("         observed, not counted as passed: %s\n", seen.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: firstline-check.exe [--report=<file.xml>] [--only=<text>] "
                 "[--without-debugger] [--every-failure] [<path of firstline.exe>]\n");
    return kExitCannotRun;
  }
  std::string self = ThisProgram();
  std::string program =
      FullPath(options.program.empty() ? JoinPath(Folder(self), "firstline.exe") : options.program);
  std::string report =
      FullPath(options.report.empty() ? JoinPath(Folder(self), kReportName) : options.report);
  if (GetFileAttributesA(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr,
                 "firstline-check: %s: not found (put firstline.exe beside "
                 "firstline-check.exe, or name it)\n",
                 program.c_str());
    return kExitCannotRun;
  }

  tidiedUp = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  DWORD started = GetTickCount();
  int exitCode = 0;
  std::vector<CaseRecord> records;
  std::vector<std::pair<std::string, std::string>> properties;
  {
    ScratchSpace space;
    std::string error;
    if (!space.Create(error)) {
      std::fprintf(stderr, "firstline-check: cannot make a temporary folder: %s\n", error.c_str());
      return kExitCannotRun;
    }
    space.MapShortDrive();
    CheckSettings settings;
    settings.programPath = program;
    settings.scratchRoot = space.folder();
    settings.shortRoot = space.shortRoot();
    settings.shortRootNote = space.shortRootNote();
    settings.longRelativeNamesOpen = space.OpensLongRelativeNames();
    settings.ansiCodePage = GetACP();
    settings.stopRequested = &stopRequested;
    properties = {
        {"program", program},
        {"check", std::to_string(FIRSTLINE_VERSION_MAJOR) + "." +
                      std::to_string(FIRSTLINE_VERSION_MINOR) + "." +
                      std::to_string(FIRSTLINE_VERSION_PATCH)},
        {"system", SystemName()},
        {"ansi_code_page", std::to_string(settings.ansiCodePage)},
        {"short_drive", settings.shortRootNote},
        {"relative_names_past_259", settings.longRelativeNamesOpen ? "open" : "refused"},
        {"debugger_cases", options.withoutDebugger ? "left out" : "run"},
    };
    const size_t debuggerCases = properties.size() - 1;
    std::printf("firstline-check %s: %s\n", properties[1].second.c_str(), program.c_str());
    std::printf("on %s, ANSI code page %u; scratch folder %s\n", properties[2].second.c_str(),
                settings.ansiCodePage, settings.scratchRoot.c_str());
    std::printf("short drive: %s\n\n", settings.shortRootNote.c_str());
    std::fflush(stdout);

    std::vector<CheckCase> cases = FirstLineCases();
    for (CheckCase& each : ResourceCases()) cases.push_back(std::move(each));
    // The cases from here on debug firstline.exe.
    const size_t firstDebugged = cases.size();
    if (!options.withoutDebugger) {
      for (CheckCase& each : TracedCases(options.everyFailure)) cases.push_back(std::move(each));
    }
    int selected = 0;
    for (size_t i = 0; i < cases.size() && !stopRequested; ++i) {
      const CheckCase& each = cases[i];
      if (!options.only.empty() &&
          std::none_of(options.only.begin(), options.only.end(), [&](const std::string& text) {
            return (each.theme + "/" + each.name).find(text) != std::string::npos;
          })) {
        continue;
      }
      ++selected;
      bool debugged = i >= firstDebugged;
      if (debugged && !DebuggerRefusal().empty()) continue;
      CaseRecord record{each.theme, each.name, 0, {}};
      DWORD caseStarted = GetTickCount();
      each.run(settings, record.outcome);
      record.seconds = (GetTickCount() - caseStarted) / 1000.0;
      if (debugged && !DebuggerRefusal().empty()) {
        // Not firstline's doing: this case, and every other that debugs, is left out.
        std::printf(
            "firstline-check: the debugger cannot attach to firstline.exe here (%s); "
            "the cases that debug it are left out, as with --without-debugger\n",
            DebuggerRefusal().c_str());
        std::fflush(stdout);
        properties[debuggerCases].second =
            "left out: the debugger cannot attach: " + DebuggerRefusal();
        continue;
      }
      PrintRecord(record);
      records.push_back(std::move(record));
    }

    if (selected == 0 && !stopRequested) {
      CaseRecord none{"run", "selects_cases", 0, {}};
      std::string texts;
      for (const std::string& text : options.only) texts += " --only=" + text;
      none.outcome.Fail("no case matches" + texts);
      PrintRecord(none);
      records.push_back(std::move(none));
    }

    // What the run made goes, and the run proves it went: it is a case of its own.
    CaseRecord tidy{"run", "leaves_nothing_behind", 0, {}};
    ChildProcess::EndAll();
    int running = ChildProcess::Running();
    tidy.outcome.Expect(running <= 0, std::to_string(running) + " programs still run");
    for (const std::string& left : space.Remove()) tidy.outcome.Fail(left);
    tidy.outcome.Expect(space.folder().empty(), "the temporary folder is still there");
    tidy.outcome.Expect(space.shortRoot().empty(), "the drive is still mapped");
    PrintRecord(tidy);
    records.push_back(std::move(tidy));
  }

  int counts[3] = {};
  for (const CaseRecord& record : records) ++counts[static_cast<int>(record.outcome.verdict())];
  double seconds = (GetTickCount() - started) / 1000.0;
  bool reported = WriteJunitReport(report, records, properties, seconds);
  std::string leftOut;
  if (options.withoutDebugger) {
    leftOut = "; the cases that debug firstline.exe were left out";
  } else if (!DebuggerRefusal().empty()) {
    leftOut = "; the cases that debug firstline.exe were left out: the debugger cannot attach (" +
              DebuggerRefusal() + ")";
  }
  std::printf(
      "\nfirstline-check: %d passed, %d failed, %d observed (not counted as passed) "
      "of %d cases in %s%s%s\n",
      counts[0], counts[1], counts[2], static_cast<int>(records.size()), Seconds(seconds).c_str(),
      leftOut.c_str(), stopRequested ? "; stopped before the end" : "");
  TracedTotals traced = TracedRunTotals();
  if (traced.runs > 0) {
    std::printf("debugged %d runs of firstline.exe and checked the %lld calls they made\n",
                traced.runs, traced.calls);
  }
  if (reported) {
    std::printf("report: %s\n", report.c_str());
  } else {
    std::printf("report: cannot write %s\n", report.c_str());
  }
  std::fflush(stdout);
  if (counts[1] > 0 || !reported) exitCode = kExitFailed;
  if (stopRequested) exitCode = kExitStopped;
  SetEvent(tidiedUp);
  // Started from Explorer, the check has a console of its own, which would close with it
  // before anyone could read the summary.
  DWORD attached[2];
  if (!stopRequested && GetConsoleProcessList(attached, 2) == 1) {
    std::printf("Press Enter to close this window.\n");
    std::fflush(stdout);
    std::getchar();
  }
  return exitCode;
}
