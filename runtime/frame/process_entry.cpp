#include "app/main_routine.h"
#include "runtime/channels/channel.h"
#include "runtime/frame/command_tail.h"
#include "runtime/frame/process_state.h"
#include "runtime/platform/fpu_state.h"
#include "runtime/platform/system_api.h"
#include "runtime/syscall/system_call_gate.h"

uint32_t tlsSlot;
void* mainThreadRecord;

namespace {

// The slot and the main thread's record; false when either cannot be had.
bool CreateThreadState() {
  tlsSlot = TlsAlloc();
  if (tlsSlot == kTlsOutOfIndexes) return false;
  void* record = GlobalAlloc(kGlobalFixedZeroed, kThreadRecordSize);
  if (record == nullptr) return false;
  TlsSetValue(tlsSlot, record);
  mainThreadRecord = record;
  return true;
}

void PrepareRunTime() {
  channelListHead = nullptr;
  gateLock = 0;
  channelListLock = 0;
  openLock = 0;
  LoadFpuControlWord(kStartupFpuControlWord);
}

void ReleaseThreadState() {
  void* record = TlsGetValue(tlsSlot);
  if (record != nullptr) {
    GlobalFree(record);
    TlsSetValue(tlsSlot, nullptr);
  }
  TlsFree(tlsSlot);
}

// Plain decrements from free to held: no open and no gated call can start after this.
void HoldLocksForGood() {
  openLock = openLock - 1;
  gateLock = gateLock - 1;
}

}  // namespace

extern "C" void ProcessEntry() {
  CoInitialize(nullptr);  // whatever it says, the run goes on
  commandTail = SkipProgramName(GetCommandLineA());
  if (!CreateThreadState()) {
    // The slot, if reserved, is left to the system.
    CoUninitialize();
    ExitProcess(kStartupFailureExitCode);
  }
  PrepareRunTime();
  int32_t result = MainRoutine();
  ReleaseThreadState();
  HoldLocksForGood();
  CoUninitialize();
  ExitProcess(static_cast<uint32_t>(result));
}
