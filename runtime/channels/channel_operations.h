// Numbered file channels as a program uses them: open a file under a number, read its
// lines, close it. The record behind a number and the list of open ones are the
// channels' own business (channel.h).
#pragma once

#include <stdint.h>

#include "runtime/error_number.h"
#include "runtime/text/text.h"

using ChannelNumber = int16_t;

// Opens the existing file named by the first 255 bytes of `fileName` (borrowed, never
// kept) as channel `number` for sequential input. `modeWord`'s low byte gives the access
// (bit 7 GENERIC_READ, bit 6 GENERIC_WRITE) and the share code (bits 0 to 2, share mode
// = code - 1 in 32 bits, so that code 0 gives 0xFFFFFFFF, which goes to the system as it
// is); bits 3 to 5 and the high byte, the mode, are not looked at. Any handle but
// INVALID_HANDLE_VALUE is an open file, whatever last error the open left. A disk file's
// buffer is loaded with its first recordLength bytes.
//
// Refused without a call to the system, in this order: kUnusableName for an empty name
// or a wildcard, kNoSuchChannel for a negative number, kRecordLengthBelowOne,
// kChannelInUse. Otherwise kNoStorage or the gate's number when a step fails. On failure
// nothing is left behind: no channel, no handle, no storage.
ErrorNumber OpenChannel(ChannelNumber number, TextView fileName, uint16_t modeWord,
                        int32_t recordLength);

// Reads one line: the bytes up to a CR, a 0x1A or the end of the input, none of which
// belong to it. A disk channel also consumes an LF right after the CR, and leaves a 0x1A
// unread, so that the next read meets it at once; any other channel reads a byte at a
// time from its source, so the 0x1A is gone with the line and an LF after the CR is left
// in the source. On such a channel ERROR_HANDLE_EOF and a broken pipe end the input as a
// read of no bytes does.
//
// Whatever `line` held is released, and the line read takes its place. On failure the
// line is the empty Text and the bytes gathered so far are dropped, also when the line
// was complete and only the look for its LF failed: kNoSuchChannel when the channel is
// not open, kEndOfInput at the end of the input before any byte of the line, kNoStorage
// when the line cannot be stored, the gate's number when a read fails. After a failed
// refill, the next read of a disk channel starts again at the file offset where that
// refill began.
ErrorNumber ReadLine(ChannelNumber number, Text& line);

// Unlinks the channel, closes its file and releases its storage, every step whatever
// the others report; reports the first failure. A number that is not open is no error.
ErrorNumber CloseChannel(ChannelNumber number);
