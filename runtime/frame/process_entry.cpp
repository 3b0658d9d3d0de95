#include "runtime/frame/process_entry.h"

#include "app/main_routine.h"
#include "runtime/frame/command_tail.h"
#include "runtime/platform/system_api.h"
#include "runtime/process_state.h"

namespace {

// The slot and the main thread's record; false when either cannot be had.
bool CreateThreadState() {
  processState.tlsSlot = TlsAlloc();
  if (processState.tlsSlot == win32::kTlsOutOfIndexes) return false;
  void* record = GlobalAlloc(win32::kGlobalFixedZeroed, kThreadRecordSize);
  if (record == nullptr) return false;
  processState.mainThreadRecord = record;
  TlsSetValue(processState.tlsSlot, record);
  return true;
}

void ReleaseThreadState() {
  void* record = TlsGetValue(processState.tlsSlot);
  if (record != nullptr) {
    GlobalFree(record);
    TlsSetValue(processState.tlsSlot, nullptr);
  }
  TlsFree(processState.tlsSlot);
}

// Plain decrements from free to held: no open and no gated call can start after this.
void HoldLocksForGood() {
  processState.openLock = processState.openLock - 1;
  processState.gateLock = processState.gateLock - 1;
}

}  // namespace

extern "C" void ProcessEntry() {
  CoInitialize(nullptr);  // whatever it says, the run goes on
  processState.commandTail = SkipProgramName(GetCommandLineA());
  if (!CreateThreadState()) {
    // The slot, if reserved, is left to the system.
    CoUninitialize();
    ExitProcess(kStartupFailureExitCode);
  }
  ResetProcessState();
  int32_t result = MainRoutine();
  ReleaseThreadState();
  HoldLocksForGood();
  CoUninitialize();
  ExitProcess(static_cast<uint32_t>(result));
}
