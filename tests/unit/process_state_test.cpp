#include "runtime/process_state.h"

#include "tests/unit/run_time_fixture.h"

using ProcessStateTest = RunTimeTest;

TEST_F(ProcessStateTest, ResetLeavesTheStateTheMainRoutineStartsFrom) {
  static const char kLine[] = "firstline.exe a.txt";
  Channel leftOver{};
  int record = 0;
  processState.commandTail = kLine + 14;
  processState.tlsSlot = 7;
  processState.mainThreadRecord = &record;
  processState.channelListHead = &leftOver;
  processState.gateLock = -1;
  processState.channelListLock = -1;
  processState.openLock = -1;
  processState.scanWithSse2 = false;
  LoadFpuControlWord(0x027F);

  ResetProcessState();

  EXPECT_EQ(processState.channelListHead, nullptr);
  ExpectLocksFree();
  // The host is an x86-64 machine, and every x86-64 CPU has SSE2.
  EXPECT_TRUE(processState.scanWithSse2);
  // Bit 6 of the control word is reserved and always reads back as 1.
  EXPECT_EQ(ReadFpuControlWord(), kStartupFpuControlWord | 0x0040);
  // The frame sets its own values before the reset, which leaves them alone.
  EXPECT_EQ(processState.commandTail, kLine + 14);
  EXPECT_EQ(processState.tlsSlot, 7u);
  EXPECT_EQ(processState.mainThreadRecord, &record);
  // No system call: the reset is the run-time's own business.
  EXPECT_EQ(Os().Calls().size(), 0u);
}
