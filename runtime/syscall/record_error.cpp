/*
 * Stores the number and the recorded flag as one word: 5 gives 0xA005.
 */
#include "runtime/syscall/record_error.h"

void RecordError(RoutineFrame& frame, ErrorNumber number) {
  if (number == kNoError) number = kInvalidRequest;
  frame.errorWord = kErrorRecordedFlag | static_cast<ErrorWord>(number);
}
