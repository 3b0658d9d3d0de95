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

// Whether the program calls with the direction flag clear, by the flags at the call.
bool DirectionClearAtCall(uint32_t flags);
// What a call with it set says; `call` names the call, as "KERNEL32.dll!Sleep called
// from ...".
std::string DirectionSetAtCall(const std::string& call);

// What a served call leaves: `result` in EAX where the function has one, junk in what
// the convention lets a call change; `flags` are those at the call.
void LeaveAfterCall(uc_engine* uc, const CpuModel& cpu, uint32_t flags, bool hasResult,
                    uint32_t result, Junk& junk);

}  // namespace emulated
