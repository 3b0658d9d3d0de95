/*
 * Forwards each wrapped call to the real function and appends what it saw to one list, which lasts
 * until it is cleared.
 */
#include "tests/unit/recorded_errors.h"

namespace {

std::vector<Recording> recordings;

}  // namespace

// Both names embed the mangled signature, so a change to RecordError's parameters must be repeated
// here.
extern "C" void __real__Z11RecordErrorR12RoutineFrame11ErrorNumber(RoutineFrame& frame,
                                                                   ErrorNumber number);

extern "C" void __wrap__Z11RecordErrorR12RoutineFrame11ErrorNumber(RoutineFrame& frame,
                                                                   ErrorNumber number) {
  // Copied first, since the call may change the frame's word.
  ErrorWord before = frame.errorWord;
  __real__Z11RecordErrorR12RoutineFrame11ErrorNumber(frame, number);
  recordings.push_back({number, before, frame.errorWord});
}

const std::vector<Recording>& Recordings() { return recordings; }

std::vector<ErrorNumber> RecordedNumbers() {
  std::vector<ErrorNumber> numbers;
  numbers.reserve(recordings.size());
  for (const Recording& recording : recordings) numbers.push_back(recording.number);
  return numbers;
}

void ForgetRecordings() { recordings.clear(); }
