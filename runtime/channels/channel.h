// Numbered file channels: the record of one open file and the process-wide list of them.
#pragma once

#include <stdint.h>

#include "runtime/error_number.h"
#include "runtime/platform/spin_lock.h"
#include "runtime/platform/system_api.h"
#include "runtime/text/text.h"

using ChannelNumber = int16_t;

inline constexpr uint16_t kDeviceDisk = 1;   // GetFileType said FILE_TYPE_DISK
inline constexpr uint16_t kDeviceOther = 2;  // a character device, a pipe, anything else

// One open file. The record and its buffer are one block from the OLE string allocator:
// these fields, then recordLength bytes of buffer.
//
// Disk channel: buffer[0, bufferCount) holds the file's bytes from offset bufferPos on,
// and bufferIndex <= bufferCount <= recordLength; the next unread byte is at file offset
// bufferPos + bufferIndex. Any other channel: each read puts one byte at buffer[0],
// bufferCount is what the read gave (1, or 0 at the end), and bufferIndex stays 0.
struct Channel {
  Channel* next;  // the next older channel in the list
  ChannelNumber number;
  SystemHandle handle;
  uint16_t deviceKind;
  Text nameText;  // the name as opened, owned by the channel
  uint64_t bufferPos;
  int32_t recordLength;  // at least 1
  uint32_t bufferIndex;
  uint32_t bufferCount;

  uint8_t* buffer() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// The list, newest first; guarded by channelListLock.
extern Channel* channelListHead;
extern LockWord channelListLock;
// Held for the whole of an open, so that opens are serialised.
extern LockWord openLock;

// The open channel with `number`, which stays owned by the list; 52 when none is open.
ErrorNumber FindChannel(ChannelNumber number, Channel*& channel);
// Links `channel` in at the head.
void InsertChannel(Channel* channel);
// Unlinks `channel`; 242 when it is not in the list, which then stays as it was.
ErrorNumber RemoveChannel(Channel* channel);

// Opens the file named by the first 255 bytes of `fileName` (borrowed, never kept) as
// channel `number` for sequential input. `modeWord`'s low byte gives the access (bits 6
// and 7) and the share code (bits 0 to 2, share mode = code - 1). A disk file's buffer
// is loaded with its first recordLength bytes. On failure nothing is left behind.
ErrorNumber OpenChannel(ChannelNumber number, const Text& fileName, uint16_t modeWord,
                        int32_t recordLength);

// Reads one line: the bytes up to a CR, a 0x1A or the end of the input, none of which
// belong to it. A disk channel also consumes an LF right after the CR; the 0x1A stays
// unread. Whatever `line` held is released, and the line read takes its place; on
// failure it is the empty Text. 52 when the channel is not open, 62 at the end of the
// input before any byte of the line, 7 when the line cannot be stored, the gate's number
// when a read fails.
ErrorNumber ReadLine(ChannelNumber number, Text& line);

// Unlinks the channel, closes its file and releases its storage, every step whatever
// the others report; reports the first failure. A number that is not open is no error.
ErrorNumber CloseChannel(ChannelNumber number);

// Loads a disk channel's buffer with the record at file offset bufferPos + bufferIndex:
// positions there (also where the file pointer already stands), then reads recordLength
// bytes. Afterwards bufferPos is that offset, bufferIndex 0 and bufferCount the bytes
// read (fewer at the end of the file, 0 past it). On failure bufferCount is 0 and the
// gate's number is reported.
ErrorNumber LoadRecord(Channel& channel);

// Takes a channel out of the list and releases it: unlink, close the handle (when
// `closeHandle`), release the name, release the block, each whatever the others report.
// Reports the first failure.
ErrorNumber DismantleChannel(Channel* channel, bool closeHandle);
