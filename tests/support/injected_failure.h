// A call answered otherwise than the system would on its own: the one description of an
// injected failure, which the model of a run takes into account and the scripted system
// acts out (tests/scripted_os/scripted_os.h), and the check under Wine acts out on the
// shipped file's own calls where it can.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/call.h"

struct InjectedFailure {
  Function function = Function::kCreateFileA;
  int nth = 1;  // counted from 1 among the calls of that function
  uint32_t lastError = 0;
  // true: the call fails as the function reports failures (INVALID_HANDLE_VALUE, FALSE,
  // null, INVALID_SET_FILE_POINTER...) and does nothing else, leaving lastError. false: it
  // does its work and returns as usual, then leaves lastError.
  bool fails = true;
  // SetFilePointer that does its work only: it moves to, and reports, the position this
  // many bytes past the one asked for.
  int32_t movedBy = 0;
};

// "SetFilePointer #2 fails with last error 21", for messages.
inline std::string Described(const InjectedFailure& failure) {
  std::string text = std::string(NameOf(failure.function)) + " #" + std::to_string(failure.nth);
  if (failure.fails) return text + " fails with last error " + std::to_string(failure.lastError);
  text += " does its work";
  if (failure.movedBy != 0) text += ", moved " + std::to_string(failure.movedBy) + " bytes on,";
  return text + " and leaves last error " + std::to_string(failure.lastError);
}

inline std::string Described(const std::vector<InjectedFailure>& failures) {
  std::string text;
  for (const InjectedFailure& failure : failures) {
    text += (text.empty() ? "" : ", and ") + Described(failure);
  }
  return text.empty() ? "nothing injected" : text;
}
