// The 32-bit Windows calling convention, held at every call the program makes to the
// system: what the program must have done by the call (the direction flag clear, so that
// the system's own string instructions run forwards), and what the call leaves where the
// convention promises nothing, as the system's own code leaves it: EAX for a function
// without a result, ECX and EDX, the arithmetic flags, and on a CPU with them XMM0 to
// XMM7, all junk that changes from call to call and is sometimes 0. EBX, ESI, EDI, EBP
// and the x87 control word are the callee's to keep, and the scripted system keeps them.
#pragma once

#include <stdint.h>
#include <unicorn/unicorn.h>

#include <string>

#include "tests/emulated/cpu_model.h"
#include "tests/emulated/junk.h"

namespace emulated {

// Whether the program calls with the direction flag clear; `call` names the call for the
// message, as "KERNEL32.dll!Sleep, called from ...".
bool ClearDirectionAtCall(uc_engine* uc, const std::string& call, RunSite& site);

// What a served call leaves: `result` in EAX where the function has one, junk in what
// the convention lets a call change.
void LeaveAfterCall(uc_engine* uc, const CpuModel& cpu, bool hasResult, uint32_t result,
                    Junk& junk);

}  // namespace emulated
