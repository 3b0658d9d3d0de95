// The gate every file-system call of the run-time passes through. It serialises the
// calls across the process, runs each with the system's error boxes off and the x87
// unit in its initial state, and judges the outcome by the thread's last error alone.
#pragma once

#include <stdint.h>

#include "runtime/error_number.h"
#include "runtime/platform/spin_lock.h"

// Free (0) from start-up until shutdown marks it held for good (-1).
extern LockWord gateLock;

struct GateResult {
  uintptr_t value;          // what the system function returned, whatever the verdict
  bool failed;              // the last error after the call was not 0
  ErrorNumber errorNumber;  // MapSystemError(lastError); meaningful only when failed
  uint32_t lastError;       // the raw last error; 0 on success
};

// The gate's two halves, for SystemCallGate only. EnterGate takes the lock, saves the
// caller's x87 state and reinitialises the unit, switches the error boxes off and
// clears the last error. LeaveGate restores the x87 state, reads the last error, puts
// the error mode back, releases the lock and gives the verdict on `value`.
void EnterGate();
GateResult LeaveGate(uintptr_t value);

// Makes `call` (a function that makes one system call and returns its result) inside
// the gate. Not re-entrant: the call must not use the gate.
template <typename Call>
inline GateResult SystemCallGate(Call call) {
  EnterGate();
  uintptr_t value = call();
  return LeaveGate(value);
}

// The run-time error number for a Win32 last-error value.
ErrorNumber MapSystemError(uint32_t lastError);
