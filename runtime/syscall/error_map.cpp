#include "runtime/error_number.h"
#include "runtime/platform/system_api.h"
#include "runtime/syscall/system_call_gate.h"

namespace {

// The disk-full codes share an entry; every code without an entry of its own shares the
// last one.
constexpr uint32_t kDiskFullIndex = 39;
constexpr uint32_t kOtherCodesIndex = 40;

// The run-time's number for each last error below 40, indexed by the code itself.
const ErrorNumber kErrorMapTable[41] = {
    kNoError,              //  0 NO_ERROR: a success, never looked up
    kOtherSystemFailure,   //  1 ERROR_INVALID_FUNCTION
    kFileMissing,          //  2 ERROR_FILE_NOT_FOUND
    kFolderMissing,        //  3 ERROR_PATH_NOT_FOUND
    kHandlesExhausted,     //  4 ERROR_TOO_MANY_OPEN_FILES
    kAccessRefused,        //  5 ERROR_ACCESS_DENIED
    kInvalidRequest,       //  6 ERROR_INVALID_HANDLE
    kSystemMemoryDamaged,  //  7 ERROR_ARENA_TRASHED
    kNoStorage,            //  8 ERROR_NOT_ENOUGH_MEMORY
    kSystemMemoryDamaged,  //  9 ERROR_INVALID_BLOCK
    kSystemMemoryDamaged,  // 10 ERROR_BAD_ENVIRONMENT
    kInvalidRequest,       // 11 ERROR_BAD_FORMAT
    kInvalidRequest,       // 12 ERROR_INVALID_ACCESS
    kInvalidRequest,       // 13 ERROR_INVALID_DATA
    kNoStorage,            // 14 ERROR_OUTOFMEMORY
    kNoSuchDrive,          // 15 ERROR_INVALID_DRIVE
    kOtherSystemFailure,   // 16 ERROR_CURRENT_DIRECTORY
    kAcrossDevices,        // 17 ERROR_NOT_SAME_DEVICE
    kFileMissing,          // 18 ERROR_NO_MORE_FILES
    kAccessRefused,        // 19 ERROR_WRITE_PROTECT
    kNoSuchDrive,          // 20 ERROR_BAD_UNIT
    kMediumNotReady,       // 21 ERROR_NOT_READY
    kInvalidRequest,       // 22 ERROR_BAD_COMMAND
    kMediumFault,          // 23 ERROR_CRC
    kInvalidRequest,       // 24 ERROR_BAD_LENGTH
    kMediumFault,          // 25 ERROR_SEEK
    kMediumFault,          // 26 ERROR_NOT_DOS_DISK
    kMediumFault,          // 27 ERROR_SECTOR_NOT_FOUND
    kMediumFault,          // 28 ERROR_OUT_OF_PAPER
    kMediumFault,          // 29 ERROR_WRITE_FAULT
    kMediumFault,          // 30 ERROR_READ_FAULT
    kMediumFault,          // 31 ERROR_GEN_FAILURE
    kAccessRefused,        // 32 ERROR_SHARING_VIOLATION
    kAccessRefused,        // 33 ERROR_LOCK_VIOLATION
    kMediumFault,          // 34 ERROR_WRONG_DISK
    kOtherSystemFailure,   // 35, a code with no name
    kAccessRefused,        // 36 ERROR_SHARING_BUFFER_EXCEEDED
    kOtherSystemFailure,   // 37, a code with no name
    kEndOfInput,           // 38 ERROR_HANDLE_EOF
    kMediumFull,           // 39 ERROR_HANDLE_DISK_FULL, and ERROR_DISK_FULL (112)
    kOtherSystemFailure,   // 40: every other code
};

}  // namespace

ErrorNumber MapSystemError(win32::ErrorCode lastError) {
  const uint32_t code = static_cast<uint32_t>(lastError);
  uint32_t index = kOtherCodesIndex;
  if (code < kOtherCodesIndex) {
    index = code;  // codes 0 to 39 have entries of their own
  } else if (lastError == win32::kErrorDiskFull) {
    index = kDiskFullIndex;
  }
  return kErrorMapTable[index];
}
