/*
 * Gives the gate's halves one out-of-line body each, shared by SystemCallGate's instantiations.
 */
#include "runtime/syscall/system_call_gate.h"

void EnterGate() { EnterGateInLine(); }

GateResult LeaveGate(uintptr_t value) { return LeaveGateInLine(value); }
