// firstline_e2e.exe [googletest options] [--short-root=X:\] <path of firstline.exe>
// Runs the cases in folders under the current folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "case_files.h"
#include "driver_settings.h"

DriverSettings driverSettings;

int main(int argc, char** argv) {
  // Takes googletest's own options out of argv, so the loop below sees only the driver's.
  testing::InitGoogleTest(&argc, argv);
  constexpr char kShortRootOption[] = "--short-root=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kShortRootOption, sizeof kShortRootOption - 1) == 0) {
      // sizeof counts the closing NUL, hence the 1 less: "--short-root=S:\" leaves "S:\".
      driverSettings.shortRoot = argv[i] + sizeof kShortRootOption - 1;
    } else {
      // With several paths the last one wins.
      driverSettings.programPath = argv[i];
    }
  }
  if (driverSettings.programPath.empty()) {
    std::fprintf(stderr, "usage: %s [--short-root=X:\\] <path of firstline.exe>\n", argv[0]);
    return 2;
  }
  if (GetFileAttributesA(driverSettings.programPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "%s: not found\n", driverSettings.programPath.c_str());
    return 2;
  }
  // The cases build their folders from this, so it must be set before they run.
  driverSettings.scratchRoot = CurrentFolder();
  return RUN_ALL_TESTS();
}
