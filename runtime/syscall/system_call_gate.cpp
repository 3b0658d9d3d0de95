#include "runtime/syscall/system_call_gate.h"

#include "runtime/platform/fpu_state.h"
#include "runtime/platform/system_api.h"
#include "runtime/process_state.h"

void EnterGate() {
  TakeLock(processState.gateLock);
  SaveFpuState(processState.gateFpuState);
  processState.savedErrorMode = SetErrorMode(win32::kErrorModeNoBoxes);
  SetLastError(win32::kErrorSuccess);
}

GateResult LeaveGate(uintptr_t value) {
  RestoreFpuState(processState.gateFpuState);
  win32::ErrorCode lastError = GetLastError();
  SetErrorMode(processState.savedErrorMode);
  ReleaseLock(processState.gateLock);
  return {value, lastError};
}
