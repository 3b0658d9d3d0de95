// The gate every file-system call of the run-time passes through. It serialises the
// calls across the process, runs each with the system's error boxes off and the x87 unit
// reinitialised as FNSAVE leaves it (control word 0x037F, every register empty: neither
// the start-up word 0x133F nor the 0x027F a new Windows thread begins with), and gives
// its verdict by the thread's last error alone. The caller gets the function's own
// result as well and may judge by that instead: the open takes any handle but
// INVALID_HANDLE_VALUE, whatever the last error says, and the file's type decides
// whatever GetFileType leaves.
#pragma once

#include <stdint.h>

#include "runtime/error_number.h"
#include "runtime/platform/fpu_state.h"
#include "runtime/platform/spin_lock.h"
#include "runtime/platform/system_api.h"
#include "runtime/process_state.h"

// The run-time error number for a last error of the system's: the one place where a
// number of the system's becomes one of the run-time's.
ErrorNumber MapSystemError(win32::ErrorCode lastError);

struct GateResult {
  uintptr_t value;             // what the system function returned, whatever the verdict
  win32::ErrorCode lastError;  // read right after the call; any but success is a failure

  bool failed() const { return lastError != win32::kErrorSuccess; }
  // Meaningful only when the call failed.
  ErrorNumber errorNumber() const { return MapSystemError(lastError); }
};

// The gate's two halves. EnterGate takes the lock, saves the caller's x87 state and
// reinitialises the unit, switches the error boxes off and clears the last error.
// LeaveGate restores the x87 state, reads the last error, puts the error mode back and
// releases the lock. The verdict rests on the last error alone; the error number is mapped
// from it afterwards, outside the lock. Each is written once, here, in line; EnterGate and
// LeaveGate are the same as functions of their own.
__attribute__((always_inline)) inline void EnterGateInLine() {
  TakeLock(processState.gateLock);
  SaveFpuState(processState.gateFpuState);
  processState.savedErrorMode = SetErrorMode(win32::kErrorModeNoBoxes);
  SetLastError(win32::kErrorSuccess);
}

__attribute__((always_inline)) inline GateResult LeaveGateInLine(uintptr_t value) {
  RestoreFpuState(processState.gateFpuState);
  win32::ErrorCode lastError = GetLastError();
  SetErrorMode(processState.savedErrorMode);
  ReleaseLock(processState.gateLock);
  return {value, lastError};
}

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

// The same with the gate's second half in line, for the two calls that a long line makes
// for every record it is read in: there a call into LeaveGate, and the registers it saves
// around the result, would cost more than the rest of the call's own work. The first half
// stays a call: .text has no room for a copy of it at each of the two calls.
template <typename Call>
__attribute__((always_inline)) inline GateResult SystemCallGateInLine(Call call) {
  EnterGate();
  uintptr_t value = call();
  return LeaveGateInLine(value);
}
