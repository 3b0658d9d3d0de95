// Everything the run-time keeps for the life of the process, in one place, and the one
// function that puts it as the main routine must find it.
#pragma once

#include <stdint.h>

#include "runtime/platform/fpu_state.h"
#include "runtime/platform/spin_lock.h"

struct Channel;

// Control word loaded at start-up: all exceptions masked, 64-bit significand, round to
// nearest, infinity control set.
inline constexpr uint16_t kStartupFpuControlWord = 0x133F;

struct ProcessState {
  // The frame's own, set during start-up before the reset below and kept to the end.
  // commandTail points into the system's command line, at the tail's first byte (at the
  // terminating NUL when there is no tail); the line is never copied or freed.
  const char* commandTail;
  uint32_t tlsSlot;        // the thread-local-storage slot that holds each ThreadRecord
  void* mainThreadRecord;  // a zero-filled block that nothing reads

  // The three spin locks. Only the open lock is ever held while another is taken.
  LockWord gateLock;         // around each gated system call
  LockWord channelListLock;  // around each look at or change of the list
  LockWord openLock;         // around a whole OpenChannel, so that opens are serialised

  // The ChannelList: the open channels, newest first, chained through their `next`.
  Channel* channelListHead;

  // Whether the line reader scans 16 bytes at a time with SSE2, as the CPU allows; else
  // it takes a pair of words at a time. Learnt once, by the reset; the tests clear it to
  // run the word scan.
  bool scanWithSse2;

  // The gate's, touched only by the holder of gateLock and of no use outside its call.
  uint32_t savedErrorMode;
  FpuState gateFpuState;
};

extern ProcessState processState;

// Empties the channel list, frees the three locks, asks the CPU for SSE2 and loads the
// start-up control word, in that order. Start-up calls it once, after the frame has set its own
// three values, which it leaves alone; the tests, fuzz targets and benchmarks call it before each
// run.
void ResetProcessState();
