// The command-line tail: everything after the program's own name and the spaces that
// follow it, taken byte for byte.
#pragma once

#include "runtime/error_number.h"
#include "runtime/text/text.h"

// The start of the tail of a NUL-terminated command line. Reads only; cannot fail.
const char* SkipProgramName(const char* commandLine);

// A new copy of the tail in place of whatever `tail` held, which is released. No tail
// gives the empty Text without allocating; kNoStorage, and the empty Text, when the copy
// cannot be allocated.
ErrorNumber GetCommandTail(Text& tail);
