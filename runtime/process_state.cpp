/*
 * Resets the shared state by plain stores, so no thread may hold or await a lock meanwhile.
 */
#include "runtime/process_state.h"

#include "runtime/platform/cpu_features.h"

ProcessState processState;

void ResetProcessState() {
  processState.channelListHead = nullptr;
  processState.gateLock = 0;
  processState.channelListLock = 0;
  processState.openLock = 0;
  processState.scanWithSse2 = CpuHasSse2();
  LoadFpuControlWord(kStartupFpuControlWord);
}
