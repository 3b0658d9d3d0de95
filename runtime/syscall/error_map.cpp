#include "runtime/error_number.h"
#include "runtime/platform/system_api.h"
#include "runtime/syscall/system_call_gate.h"

// Indexed by the last error for codes 0 to 39; index 39 also serves ERROR_DISK_FULL, and
// index 40 every code without an entry of its own.
static const ErrorNumber kErrorMapTable[41] = {
    0,   75, 53, 76, 67, 70, 51, 241, 7,  241,  //  0 -  9
    241, 51, 51, 51, 7,  68, 75, 74,  53, 70,   // 10 - 19
    68,  71, 51, 72, 51, 72, 72, 72,  72, 72,   // 20 - 29
    72,  72, 70, 70, 72, 75, 70, 75,  62, 61,   // 30 - 39
    75,                                         // 40: any other code
};

ErrorNumber MapSystemError(uint32_t lastError) {
  uint32_t index = 40;
  if (lastError < 40) {
    index = lastError;
  } else if (lastError == kErrorDiskFull) {
    index = 39;
  }
  return kErrorMapTable[index];
}
