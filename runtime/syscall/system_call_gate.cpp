#include "runtime/syscall/system_call_gate.h"

#include "runtime/platform/fpu_state.h"
#include "runtime/platform/system_api.h"

LockWord gateLock;

// Touched only by the holder of the gate lock.
static uint32_t savedErrorMode;
static FpuState gateFpuState;

void EnterGate() {
  TakeLock(gateLock);
  SaveFpuState(gateFpuState);
  savedErrorMode = SetErrorMode(kErrorModeNoBoxes);
  SetLastError(0);
}

GateResult LeaveGate(uintptr_t value) {
  RestoreFpuState(gateFpuState);
  uint32_t lastError = GetLastError();
  SetErrorMode(savedErrorMode);
  ReleaseLock(gateLock);
  return {value, lastError};
}
