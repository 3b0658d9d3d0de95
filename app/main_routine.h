#pragma once

#include <stdint.h>

#include "runtime/channels/channel_operations.h"

// How the main routine opens the file it is given: as channel 1, for sequential input
// with read access and no sharing, read through records of 128 bytes. The benchmarks'
// floors and the tests' model of a run take these from here.
inline constexpr ChannelNumber kInputChannel = 1;
inline constexpr uint16_t kSequentialInputNoSharing = 0x01A1;
inline constexpr int32_t kInputRecordLength = 128;

// Shows the first line of the file named on the command line in a message box;
// always 0, which becomes the exit code.
int32_t MainRoutine();
