// box_probe.exe <firstline.exe> <folder> <report file> <go file | -> <file name>
// Starts firstline.exe in <folder> with the command line "firstline.exe <file name>",
// waits for its box and writes what the box shows to the report: "title: ...",
// "text: ..." and "box: left top width height" in screen pixels. Given a go file, it
// waits for that file to appear (time for a screenshot) and presses OK itself; given
// "-", it leaves OK to the user. Last it adds "exit code: N". Its own exit code is the
// program's, or 2 when something went wrong.
#include <windows.h>

#include <cstdio>
#include <string>

#include "child_process.h"
#include "message_box_window.h"

namespace {

constexpr DWORD kBoxTimeoutMs = 60000;
constexpr DWORD kIdleTimeoutMs = 5000;
constexpr DWORD kGoTimeoutMs = 60000;
constexpr DWORD kExitTimeoutMs = 10000;

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: box_probe <firstline.exe> <folder> <report> <go file|-> <file>\n");
    return 2;
  }
  const char* program = argv[1];
  const char* folder = argv[2];
  const char* reportPath = argv[3];
  const char* goPath = argv[4];
  std::string commandLine = std::string("firstline.exe ") + argv[5];

  FILE* report = std::fopen(reportPath, "wb");
  if (report == nullptr) return 2;
  ChildProcess child;
  if (DWORD error = child.Start(program, commandLine, folder)) {
    std::fprintf(report, "error: cannot start %s: %lu\n", program, error);
    std::fclose(report);
    return 2;
  }
  MessageBoxView box;
  if (!WaitForMessageBox(child.Handle(), child.Id(), kBoxTimeoutMs, box)) {
    std::fprintf(report, "error: no box\n");
    std::fclose(report);
    return 2;
  }
  // Visible is not yet painted: wait until the program sits idle in the box's loop, so
  // that a screenshot taken on the report shows the whole box.
  WaitForInputIdle(child.Handle(), kIdleTimeoutMs);
  std::fprintf(report, "title: %s\ntext: %s\nbox: %ld %ld %ld %ld\n", box.title.c_str(),
               box.text.c_str(), box.frame.left, box.frame.top, box.frame.right - box.frame.left,
               box.frame.bottom - box.frame.top);
  std::fflush(report);

  DWORD exitTimeoutMs = INFINITE;
  if (std::string(goPath) != "-") {
    DWORD start = GetTickCount();
    while (!Exists(goPath) && GetTickCount() - start < kGoTimeoutMs) Sleep(50);
    PressOk(box.window);
    exitTimeoutMs = kExitTimeoutMs;
  }
  if (!child.WaitForExit(exitTimeoutMs)) {
    std::fprintf(report, "error: still running after OK\n");
    std::fclose(report);
    return 2;
  }
  std::fprintf(report, "exit code: %lu\n", child.ExitCode());
  std::fclose(report);
  return static_cast<int>(child.ExitCode());
}
