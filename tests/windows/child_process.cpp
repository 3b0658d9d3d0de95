#include "child_process.h"

#include <cstdio>
#include <vector>

namespace {

constexpr int kStartAttempts = 3;

// The job every started program joins; made on first use, never closed by us.
HANDLE Job() {
  static HANDLE job = [] {
    HANDLE made = CreateJobObjectA(nullptr, nullptr);
    if (made != nullptr) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return made;
  }();
  return job;
}

}  // namespace

void ChildProcess::EndAll() {
  if (Job() != nullptr) TerminateJobObject(Job(), 1);
}

int ChildProcess::Running() {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (Job() == nullptr || !QueryInformationJobObject(Job(), JobObjectBasicAccountingInformation,
                                                     &accounting, sizeof accounting, nullptr)) {
    return -1;
  }
  return static_cast<int>(accounting.ActiveProcesses);
}

ChildProcess::~ChildProcess() {
  Kill();
  if (info_.hThread != nullptr) CloseHandle(info_.hThread);
  if (info_.hProcess != nullptr) CloseHandle(info_.hProcess);
}

DWORD ChildProcess::Start(const std::string& programPath, const std::string& commandLine,
                          const std::string& workingDirectory, DWORD creationFlags) {
  // CreateProcessA may write into the command line, so it gets a copy of its own.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  // Now and then, on a busy machine, Wine fails to bring a new process up and says only
  // ERROR_INTERNAL_ERROR; that happens before any code of the program runs, so another
  // try is fair.
  DWORD error = 0;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // The program image comes from `programPath`, so the command line need not name it.
    if (CreateProcessA(programPath.c_str(), line.data(), nullptr, nullptr, FALSE,
                       CREATE_SUSPENDED | creationFlags, nullptr, workingDirectory.c_str(),
                       &startup, &info_)) {
      if (Job() != nullptr) AssignProcessToJobObject(Job(), info_.hProcess);
      ResumeThread(info_.hThread);
      return 0;
    }
    info_ = PROCESS_INFORMATION{};
    error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR) break;
    std::fprintf(stderr, "CreateProcessA: internal error, trying again\n");
  }
  return error;
}

bool ChildProcess::WaitForExit(DWORD timeoutMs) const {
  return info_.hProcess != nullptr &&
         WaitForSingleObject(info_.hProcess, timeoutMs) == WAIT_OBJECT_0;
}

DWORD ChildProcess::ExitCode() const {
  DWORD code = STILL_ACTIVE;
  if (info_.hProcess != nullptr) GetExitCodeProcess(info_.hProcess, &code);
  return code;
}

void ChildProcess::Kill() {
  if (info_.hProcess != nullptr && !WaitForExit(0)) {
    TerminateProcess(info_.hProcess, 1);
    WaitForExit(5000);
  }
}
