// Runs over the scripted system: a described run's scene put into it, the world the model
// of a run is given there, which asks the scripted system itself what an open of a name
// finds, and what the scripted system saw of a run, for the one comparison with the model.
#pragma once

#include "tests/scripted_os/scripted_os.h"
#include "tests/support/described_runs.h"
#include "tests/support/run_comparison.h"
#include "tests/support/run_model.h"

// Puts what the described run's name stands for into the scripted system.
void StageScene(const DescribedRun& described);

// What an open of each name finds in the scripted system as it stands now: its files and
// the handles held on them, as the scripted system's own open judges them. Later changes
// to the system, the program's own opens among them, are not seen.
World ScriptedWorld();

// What the scripted system saw of the run so far, added to what the way of running it saw:
// the boxes, the blocks and handles held (at ExitProcess, for a run that got there) and
// the bad frees.
RunOutcome ObservedOnScriptedSystem(RunOutcome outcome);
