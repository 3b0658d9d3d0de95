// What the main routine records, watched through a link-time wrap of RecordError
// (-Wl,--wrap, see CMakeLists.txt), so that the routine's own error word is observed
// without changing its code: each number handed to RecordError, with the word before and
// after.
#pragma once

#include <vector>

#include "runtime/syscall/record_error.h"

struct Recording {
  ErrorNumber number;
  ErrorWord wordBefore;
  ErrorWord wordAfter;
};

// Every recording since the last ForgetRecordings, in order.
const std::vector<Recording>& Recordings();
std::vector<ErrorNumber> RecordedNumbers();
void ForgetRecordings();
