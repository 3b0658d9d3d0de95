// The run-time's error numbers as every message shows them: with the name
// runtime/error_number.h gives each, "53 kFileMissing". Only that header is needed, so
// that the check under Wine can show them too.
#pragma once

#include <string>
#include <vector>

#include "runtime/error_number.h"

// The number and its name, "53 kFileMissing"; the number alone for one without a name.
inline std::string Named(ErrorNumber number) {
  struct Name {
    ErrorNumber number;
    const char* name;
  };
  // Each name is the constant's own, so a constant renamed or given another value is seen
  // here as it is.
#define FIRSTLINE_NAMED(constant) \
  Name { constant, #constant }
  static const Name kNames[] = {
      FIRSTLINE_NAMED(kNoError),          FIRSTLINE_NAMED(kRecordLengthBelowOne),
      FIRSTLINE_NAMED(kNoStorage),        FIRSTLINE_NAMED(kInvalidRequest),
      FIRSTLINE_NAMED(kNoSuchChannel),    FIRSTLINE_NAMED(kChannelInUse),
      FIRSTLINE_NAMED(kEndOfInput),       FIRSTLINE_NAMED(kUnusableName),
      FIRSTLINE_NAMED(kChannelNotListed), FIRSTLINE_NAMED(kFileMissing),
      FIRSTLINE_NAMED(kMediumFull),       FIRSTLINE_NAMED(kHandlesExhausted),
      FIRSTLINE_NAMED(kNoSuchDrive),      FIRSTLINE_NAMED(kAccessRefused),
      FIRSTLINE_NAMED(kMediumNotReady),   FIRSTLINE_NAMED(kMediumFault),
      FIRSTLINE_NAMED(kAcrossDevices),    FIRSTLINE_NAMED(kOtherSystemFailure),
      FIRSTLINE_NAMED(kFolderMissing),    FIRSTLINE_NAMED(kSystemMemoryDamaged),
  };
#undef FIRSTLINE_NAMED
  std::string text = std::to_string(static_cast<unsigned>(number));
  for (const Name& name : kNames) {
    if (name.number == number) return text + " " + name.name;
  }
  return text;
}

// "[53 kFileMissing, 52 kNoSuchChannel]".
inline std::string Named(const std::vector<ErrorNumber>& numbers) {
  std::string text;
  for (ErrorNumber number : numbers) text += (text.empty() ? "" : ", ") + Named(number);
  return "[" + text + "]";
}
