// Run-time error numbers: what a failed run-time operation hands back to its caller.
#pragma once

#include <stdint.h>

// 0 means success; every failure is one of the numbers below or one that the
// system-call gate maps from a last-error value.
using ErrorNumber = uint8_t;

inline constexpr ErrorNumber kNoError = 0;
inline constexpr ErrorNumber kErrorBadRecordLength = 5;
inline constexpr ErrorNumber kErrorOutOfMemory = 7;
inline constexpr ErrorNumber kErrorZeroReported = 51;
inline constexpr ErrorNumber kErrorBadChannelNumber = 52;  // negative, or not open
inline constexpr ErrorNumber kErrorChannelOpen = 55;
inline constexpr ErrorNumber kErrorEndOfInput = 62;
inline constexpr ErrorNumber kErrorBadFileName = 64;
inline constexpr ErrorNumber kErrorChannelNotListed = 242;
