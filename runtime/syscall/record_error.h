// Where a routine keeps the error numbers that the run-time operations it calls report.
#pragma once

#include <stdint.h>

#include "runtime/error_number.h"

// Bits 0-7: the number recorded last; bits 8-15: 0xA0 once anything was recorded;
// bits 16-31: always 0. Nothing in the program reads it.
using ErrorWord = uint32_t;

inline constexpr ErrorWord kErrorRecordedFlag = 0xA0u << 8;

// The per-call state of a routine that calls run-time operations.
struct RoutineFrame {
  ErrorWord errorWord;
  int32_t result;
};

// Overwrites the frame's error word with `number` (0 is recorded as kInvalidRequest).
// Cannot fail.
void RecordError(RoutineFrame& frame, ErrorNumber number);
