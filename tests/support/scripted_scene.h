// Runs over the scripted system: a described run's scene put into it, and the world the
// model of a run is given there, which asks the scripted system itself what an open of a
// name finds.
#pragma once

#include "tests/scripted_os/scripted_os.h"
#include "tests/support/described_runs.h"
#include "tests/support/run_model.h"

// Puts what the described run's name stands for into the scripted system.
void StageScene(const DescribedRun& described);

// Makes the scripted system answer the call `failure` names as it says; one that
// `mayGoUnreached` may find no call without a report.
void InjectIntoScriptedSystem(const InjectedFailure& failure, bool mayGoUnreached);

// What an open of each name finds in the scripted system as it stands now: its files and
// the handles held on them, as the scripted system's own open judges them. Later changes
// to the system, the program's own opens among them, are not seen.
World ScriptedWorld();
