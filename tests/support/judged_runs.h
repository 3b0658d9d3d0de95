// A run of firstline over the scripted system judged against the model of a run, and the
// sweeps of every failure and every pair of failures built on it: one driver for every
// way of running the program there, the host build's own frame and the shipped PE32's
// bytes on the CPU emulator. A run is judged call by call, not only by how it ends, since
// two wrong paths can end alike.
#pragma once

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/error_number.h"
#include "tests/support/described_runs.h"
#include "tests/support/fault_sites.h"
#include "tests/support/run_comparison.h"
#include "tests/support/run_model.h"

// A way of running the whole program over the scripted system. What it gives of a run
// (RunOutcome, run_comparison.h) is whether the run ended in ExitProcess, its exit code,
// what went wrong with the run itself and, where it can watch them, the numbers the main
// routine recorded; the judge takes the calls, their states, the boxes and what is left
// held from the scripted system itself.
struct WayOfRunning {
  RunLayout layout;
  // Runs the program on `commandLine` over the scripted system as it stands.
  std::function<RunOutcome(const std::string& commandLine)> run;
  // What runs the program, for the names of its runs: "on the host", "on the shipped
  // PE32 without SSE2".
  std::string name = {};
};

// Runs the program on `commandLine` over the scripted system as the caller staged it, with
// `failures` injected, and holds the run to the model through the one comparison
// (CompareWithModel). Gives what was wrong, one message each, each naming the run as
// `run` and the way; nothing for a run as the model says. A failure the model finds no call
// for may go unreached.
std::vector<std::string> JudgeRun(const WayOfRunning& way, const std::string& run,
                                  const std::string& commandLine,
                                  const std::vector<InjectedFailure>& failures = {});
// The same for a row of the table of runs, on a fresh scripted system holding its scene,
// with its command line and its own failures and `failures` injected, the run named by
// the row and what was injected; with the box the row says, beside the model's, where it
// says one and nothing more was injected.
std::vector<std::string> JudgeRun(const WayOfRunning& way, const DescribedRun& scene,
                                  const std::vector<InjectedFailure>& failures = {});

// Told of each run that went wrong: what was wrong, each message naming the run.
using WrongReport = std::function<void(const std::vector<std::string>& wrong)>;

// Every failure of every call that can fail in each sweep scene (SweepScenes), at each of
// its occurrences, with each last error of the fault table, and every odd answer of the
// system at its gated calls, each run judged. Gives the number of runs.
int SweepEveryFailure(const WayOfRunning& way, const WrongReport& report);
// Every pair of those failures (with the first error of each call's, or with each) in the
// pair scenes (PairSweepScenes); stops at the first pair that goes wrong, as one report is
// enough to go on. Gives the number of runs.
int SweepEveryPair(const WayOfRunning& way, Errors errors, const WrongReport& report);
