// Run-time error numbers: what a failed run-time operation hands back to its caller. The
// list is complete: these are all the numbers the run-time can report.
#pragma once

#include <stdint.h>

// A type of its own, one byte wide: no other number converts to it or from it unasked, so
// a last error of the system's (win32::ErrorCode) or a count cannot pass for one. The
// system-call gate's map (MapSystemError) is the one place where the system's numbers
// become the run-time's. 0 means success.
enum class ErrorNumber : uint8_t {};

inline constexpr ErrorNumber kNoError{0};

// Raised by the run-time's own checks (the system-call gate can give some of them too).
inline constexpr ErrorNumber kRecordLengthBelowOne{5};  // OpenChannel's record length
// Storage for a Text, a Channel or a piece of a line cannot be had: a request of 2^31
// bytes or more, or an allocator that gives nothing.
inline constexpr ErrorNumber kNoStorage{7};
// The system was handed a handle, command or data that it rejects; also a failure that
// came without a number of its own (a 0 recorded, or no handle and no last error).
inline constexpr ErrorNumber kInvalidRequest{51};
inline constexpr ErrorNumber kNoSuchChannel{52};  // a negative number, or none open
inline constexpr ErrorNumber kChannelInUse{55};   // a channel with that number is open
// The end of the input, or a 0x1A, before any byte of a line.
inline constexpr ErrorNumber kEndOfInput{62};
// An empty file name, or one with an asterisk or a question mark in its first 255 bytes.
inline constexpr ErrorNumber kUnusableName{64};
inline constexpr ErrorNumber kChannelNotListed{242};  // RemoveChannel found no such link

// Given by the system-call gate alone, each for the last errors its table maps to it.
inline constexpr ErrorNumber kFileMissing{53};
inline constexpr ErrorNumber kMediumFull{61};
inline constexpr ErrorNumber kHandlesExhausted{67};
inline constexpr ErrorNumber kNoSuchDrive{68};
inline constexpr ErrorNumber kAccessRefused{70};  // denied, write-protected or shared out
inline constexpr ErrorNumber kMediumNotReady{71};
inline constexpr ErrorNumber kMediumFault{72};  // a read, seek or CRC failure and the like
inline constexpr ErrorNumber kAcrossDevices{74};
inline constexpr ErrorNumber kOtherSystemFailure{75};  // every code without a closer match
inline constexpr ErrorNumber kFolderMissing{76};
inline constexpr ErrorNumber kSystemMemoryDamaged{241};
