// What the floors open their file with, as the main routine's OpenChannel does: its mode
// word (sequential input, no sharing) gives read access and no sharing, a translation
// that stays inside open_channel.cpp, so the floors name its result here once; the check
// holds the floors and the program to the same values. And the exit codes with which a
// floor that keeps the rules stops at a file it is not made for, before the box, so that
// the timer fails instead of timing other calls.
#pragma once

#include <stdint.h>

#include "runtime/platform/system_api.h"

inline constexpr uint32_t kFloorDesiredAccess = win32::kGenericRead;
inline constexpr uint32_t kFloorShareMode = 0;

inline constexpr int32_t kFloorNotOpened = 2;
inline constexpr int32_t kFloorNotDiskFile = 3;
