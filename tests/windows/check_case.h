// One case of the check: a name, and what it runs against the program under test.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "case_outcome.h"
#include "check_settings.h"

struct CheckCase {
  std::string theme;
  std::string name;
  std::function<void(const CheckSettings&, CaseOutcome&)> run;
};

// firstline.exe started with exact command lines and its box read through the window
// system (first_line_cases.cpp).
std::vector<CheckCase> FirstLineCases();

// firstline.exe under the check's debugger: the calls of whole runs, and each call that
// can fail failed in turn (traced_cases.cpp). With `everyOutcome`, every failure the
// table has for each call, not only the first.
std::vector<CheckCase> TracedCases(bool everyOutcome);

// What the system reads from firstline.exe's resources: its version information and its
// manifest (resource_cases.cpp).
std::vector<CheckCase> ResourceCases();

// Bytes as C would write them, long runs cut short, so that a report names its input.
std::string Shown(const std::string& bytes);
