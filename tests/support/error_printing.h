// The run-time's error numbers and the system's error codes as GoogleTest shows them: an
// error number with its name (error_names.h), a system code as the number it is. Neither
// type converts to an integer unasked.
#pragma once

#include <stdint.h>

#include <ostream>
#include <string>

#include "runtime/error_number.h"
#include "runtime/platform/system_api.h"
#include "tests/support/error_names.h"

// GoogleTest's printers, found beside the types they print.
inline void PrintTo(ErrorNumber number, std::ostream* out) { *out << Named(number); }

namespace win32 {
inline std::string Decimal(ErrorCode code) { return std::to_string(static_cast<uint32_t>(code)); }
inline void PrintTo(ErrorCode code, std::ostream* out) { *out << Decimal(code); }
}  // namespace win32
