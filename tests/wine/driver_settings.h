// What the driver's command line tells the cases.
#pragma once

#include <string>

struct DriverSettings {
  std::string programPath;  // firstline.exe, the build under test
  std::string scratchRoot;  // where each case makes its folder: the driver's starting folder
  // The root of a drive whose full path is short (such as "S:\"), for names of 255 bytes;
  // empty when none was given.
  std::string shortRoot;
};

extern DriverSettings driverSettings;
