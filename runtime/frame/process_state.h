// What the process frame keeps for the life of the process.
#pragma once

#include <stdint.h>

// The thread-local-storage slot that holds each thread's ThreadRecord.
extern uint32_t tlsSlot;
// The main thread's ThreadRecord: a zero-filled block that nothing reads, whose
// creation decides whether the process can run at all.
extern void* mainThreadRecord;

inline constexpr uint32_t kThreadRecordSize = 84;
// Control word loaded at start-up: all exceptions masked, 64-bit significand, round to
// nearest, infinity control set.
inline constexpr uint16_t kStartupFpuControlWord = 0x133F;
inline constexpr uint32_t kStartupFailureExitCode = 255;

// The process's entry point. Never returns: the process ends inside it.
extern "C" [[noreturn]] void ProcessEntry();
