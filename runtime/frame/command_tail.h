// The command-line tail: everything after the program's own name and the spaces that
// follow it, taken byte for byte.
#pragma once

#include "runtime/error_number.h"
#include "runtime/text/text.h"

// The start of the tail of a NUL-terminated command line. Reads only; cannot fail.
const char* SkipProgramName(const char* commandLine);

// A new copy of the tail. No tail gives the empty Text without allocating; 7 when the
// copy cannot be allocated. `tail` must be empty.
ErrorNumber GetCommandTail(Text& tail);
