// The check's report in the JUnit XML form that CI systems read: a failed case carries
// <failure>, an observation <skipped> (neither passed nor failed), and every case its
// notes and observations as <system-out>.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "case_outcome.h"

struct CaseRecord {
  std::string theme;
  std::string name;
  double seconds = 0;
  CaseOutcome outcome;
};

// Writes the report to `path`; false when the file cannot be written. `properties` go
// into the suite as they are (the program, the system, the code page).
bool WriteJunitReport(const std::string& path, const std::vector<CaseRecord>& records,
                      const std::vector<std::pair<std::string, std::string>>& properties,
                      double seconds);
