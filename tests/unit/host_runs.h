// The host build's way of running the whole program over the scripted system, for the
// judge of runs (tests/support/judged_runs.h): its own frame and main routine, with the
// numbers the main routine records watched as they are recorded.
#pragma once

#include "tests/scripted_os/scripted_os.h"
#include "tests/support/judged_runs.h"
#include "tests/unit/recorded_errors.h"

inline RunOutcome RunOnHost(const std::string& commandLine) {
  ForgetRecordings();
  RunOutcome outcome;
  outcome.exitCode = scripted::RunProcess(commandLine);
  outcome.exited = scripted::Os().exited;
  outcome.numbers = RecordedNumbers();
  return outcome;
}

inline WayOfRunning HostWay() { return {LayoutOfThisWidth(0), RunOnHost}; }
