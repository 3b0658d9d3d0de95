// The process's entry point and the values it works with.
#pragma once

#include <stdint.h>

inline constexpr uint32_t kThreadRecordSize = 84;
inline constexpr uint32_t kStartupFailureExitCode = 255;

// Starts the run-time, runs the main routine and ends the process inside, with the main
// routine's result as exit code. Never returns.
extern "C" [[noreturn]] void ProcessEntry();
