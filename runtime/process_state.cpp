#include "runtime/process_state.h"

ProcessState processState;

void ResetProcessState() {
  processState.channelListHead = nullptr;
  processState.gateLock = 0;
  processState.channelListLock = 0;
  processState.openLock = 0;
  LoadFpuControlWord(kStartupFpuControlWord);
}
