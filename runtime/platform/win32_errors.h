// The system's last-error codes (ERROR_*), under the system's own names, apart from the
// declarations of its functions so that programs built on the system's own headers can
// name them too (the check of the shipped file fails calls with them).
#pragma once

#include <stdint.h>

namespace win32 {

// A last-error code: the system's number, not the run-time's, and a type of its own so
// that neither passes for the other. MapSystemError turns one into an ErrorNumber.
enum class ErrorCode : uint32_t {};

inline constexpr ErrorCode kErrorSuccess{0};
inline constexpr ErrorCode kErrorFileNotFound{2};
inline constexpr ErrorCode kErrorPathNotFound{3};
inline constexpr ErrorCode kErrorAccessDenied{5};
inline constexpr ErrorCode kErrorInvalidHandle{6};
inline constexpr ErrorCode kErrorNotEnoughMemory{8};
inline constexpr ErrorCode kErrorNotReady{21};
inline constexpr ErrorCode kErrorCrc{23};
inline constexpr ErrorCode kErrorSharingViolation{32};
inline constexpr ErrorCode kErrorHandleEof{38};
inline constexpr ErrorCode kErrorHandleDiskFull{39};
inline constexpr ErrorCode kErrorInvalidParameter{87};
inline constexpr ErrorCode kErrorBrokenPipe{109};
inline constexpr ErrorCode kErrorDiskFull{112};
inline constexpr ErrorCode kErrorInvalidName{123};
inline constexpr ErrorCode kErrorAlreadyExists{183};
inline constexpr ErrorCode kErrorNoData{232};

}  // namespace win32
