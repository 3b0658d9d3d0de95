// A program started with a command line that is ours to the last byte. Every such
// program runs in one job object of this process, which the system closes, and the
// programs in it end, when this process ends, however it ends.
#pragma once

#include <windows.h>

#include <string>

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program at `programPath` with exactly `commandLine` as its command line:
  // nothing is quoted, trimmed or added, not even the program's name. Gives 0, or the
  // last error when the system refuses. The program joins the job before it runs; where
  // the system allows no job (Windows 7 inside another job), it runs without.
  // `creationFlags` are added to CreateProcessA's own (DEBUG_ONLY_THIS_PROCESS, say).
  DWORD Start(const std::string& programPath, const std::string& commandLine,
              const std::string& workingDirectory, DWORD creationFlags = 0);

  // True once the process has ended; false when `timeoutMs` passes first.
  bool WaitForExit(DWORD timeoutMs) const;
  DWORD ExitCode() const;
  // Ends a process that a failed case left running; nothing when it has ended.
  void Kill();

  HANDLE Handle() const { return info_.hProcess; }
  DWORD Id() const { return info_.dwProcessId; }

  // Ends every program started so far that is still running. Safe from any thread.
  static void EndAll();
  // How many of them still run; -1 when there is no job to ask.
  static int Running();

 private:
  PROCESS_INFORMATION info_{};
};
