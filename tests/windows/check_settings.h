// What every case of the check needs to know about the run.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

struct CheckSettings {
  std::string programPath;  // the firstline.exe under test
  std::string scratchRoot;  // a fresh folder of the run's own; each case makes one in it
  // The root of a drive whose full path is short (such as "R:\"), for names of 255
  // bytes; empty when none could be had. `shortRootNote` says how it was had, or why not.
  std::string shortRoot;
  std::string shortRootNote;
  // Wine opens names relative to the current folder whatever the length of their full
  // path, so there the long names can run in any folder.
  bool longRelativeNamesOpen = false;
  UINT ansiCodePage = 0;
  // Set when the user stops the run (Ctrl+C): a case under way ends at once.
  const std::atomic<bool>* stopRequested = nullptr;
};
