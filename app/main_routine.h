#pragma once

#include <stdint.h>

// Shows the first line of the file named on the command line in a message box;
// always 0, which becomes the exit code.
int32_t MainRoutine();
