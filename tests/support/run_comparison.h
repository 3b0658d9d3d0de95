// The one comparison of a run as a way of running the program observed it against the run
// the model gives (run_model.h): its calls, value for value; the state each call ran under,
// against what the rules demand of it; how it ended (in ExitProcess or not, the exit code,
// the box, the numbers the main routine recorded, the blocks and handles left held). The
// host trace tests and fault sweep, both fuzz targets, the emulated runs of the shipped
// PE32 and the check under Wine all judge through it, each giving what it can observe: a
// way that cannot see something leaves it out, and the comparison takes it no further.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/error_number.h"
#include "tests/support/call.h"
#include "tests/support/run_model.h"

// How a run ended, as a way of running it saw it. Over the scripted system the way gives
// the first four (ObservedOnScriptedSystem, scripted_scene.h, takes the rest from the
// system).
struct RunOutcome {
  bool exited = false;  // ended in ExitProcess
  uint32_t exitCode = 0;
  // What went wrong with the run itself, each naming where; a run with any is judged no
  // further, as the rest follows from it.
  std::vector<std::string> problems;
  // The numbers the main routine recorded, where the way can watch them.
  std::optional<std::vector<ErrorNumber>> numbers;
  std::vector<ShownBox> boxes;                 // every box the program asked for
  std::optional<std::vector<HeldBlock>> held;  // the blocks held at the end
  std::optional<int> handlesHeld;              // handles not given back
  std::optional<int> badFrees;                 // frees of what was never handed out
};

// What is wrong with the run called `run`, one message each, every one of them beginning
// with the run's name; nothing for a run as the model says. `calls` are the calls the run
// made, and `states` the state each ran under, call for call, for a way that sees it (null
// for one that does not).
std::vector<std::string> CompareWithModel(const std::string& run, const std::vector<Call>& calls,
                                          const std::vector<CallState>* states,
                                          const RunOutcome& got, const ModelledRun& want);

// Where two traces part: the call made and the one the model wanted, each with the gated
// call that a call of the gate's own frame belongs to, and the three calls before that are
// not the gate's own. Empty when they do not part.
std::string CallsDifference(const std::vector<Call>& got, const std::vector<Call>& want);
