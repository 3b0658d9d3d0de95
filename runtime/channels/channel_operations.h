// Numbered file channels as a program uses them: open a file under a number, read its
// lines, close it. The record behind a number and the list of open ones are the
// channels' own business (channel.h).
#pragma once

#include <stdint.h>

#include "runtime/error_number.h"
#include "runtime/text/text.h"

using ChannelNumber = int16_t;

// Opens the file named by the first 255 bytes of `fileName` (borrowed, never kept) as
// channel `number` for sequential input. `modeWord`'s low byte gives the access (bits 6
// and 7) and the share code (bits 0 to 2, share mode = code - 1). A disk file's buffer
// is loaded with its first recordLength bytes. On failure nothing is left behind.
ErrorNumber OpenChannel(ChannelNumber number, TextView fileName, uint16_t modeWord,
                        int32_t recordLength);

// Reads one line: the bytes up to a CR, a 0x1A or the end of the input, none of which
// belong to it. A disk channel also consumes an LF right after the CR; the 0x1A stays
// unread. Whatever `line` held is released, and the line read takes its place; on
// failure it is the empty Text. kNoSuchChannel when the channel is not open,
// kEndOfInput at the end of the input before any byte of the line, kNoStorage when the
// line cannot be stored, the gate's number when a read fails.
ErrorNumber ReadLine(ChannelNumber number, Text& line);

// Unlinks the channel, closes its file and releases its storage, every step whatever
// the others report; reports the first failure. A number that is not open is no error.
ErrorNumber CloseChannel(ChannelNumber number);
