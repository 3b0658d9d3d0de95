// A process-wide spin lock is one 32-bit word: 0 when free, -1 when held.
#pragma once

#include <stdint.h>

using LockWord = int32_t;

// Exchanges -1 in until 0 comes back; no pause, no yield, no time-out. Both operations
// are a few instructions, inlined wherever they are used: the gate takes and releases its
// lock around each of the run-time's file-system calls (CreateFileA, GetFileType,
// SetFilePointer, ReadFile, CloseHandle, each with the error-mode and last-error calls
// that frame it), twice for every record a long line is read in; the open and the channel
// list hold locks of their own.
__attribute__((always_inline)) inline void TakeLock(LockWord& word) {
  while (__atomic_exchange_n(&word, -1, __ATOMIC_ACQUIRE) != 0) {
  }
}

__attribute__((always_inline)) inline void ReleaseLock(LockWord& word) {
  __atomic_store_n(&word, 0, __ATOMIC_RELEASE);
}
