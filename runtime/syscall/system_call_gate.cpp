#include "runtime/syscall/system_call_gate.h"

#include "runtime/platform/fpu_state.h"
#include "runtime/platform/system_api.h"
#include "runtime/process_state.h"

void EnterGate() {
  TakeLock(processState.gateLock);
  SaveFpuState(processState.gateFpuState);
  processState.savedErrorMode = SetErrorMode(kErrorModeNoBoxes);
  SetLastError(0);
}

GateResult LeaveGate(uintptr_t value) {
  RestoreFpuState(processState.gateFpuState);
  uint32_t lastError = GetLastError();
  SetErrorMode(processState.savedErrorMode);
  ReleaseLock(processState.gateLock);
  return {value, lastError};
}
