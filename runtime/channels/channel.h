// The record of one open file and the process-wide list of open ones: what the channel
// operations share among themselves. A program calls the operations
// (channel_operations.h), never these.
#pragma once

#include <stdint.h>

#include "runtime/channels/channel_operations.h"
#include "runtime/error_number.h"
#include "runtime/platform/system_api.h"
#include "runtime/process_state.h"
#include "runtime/text/text.h"

inline constexpr uint16_t kDeviceDisk = 1;   // GetFileType said FILE_TYPE_DISK
inline constexpr uint16_t kDeviceOther = 2;  // a character device, a pipe, anything else

// A file offset as two 32-bit halves, low first. A uint64_t field would make the record
// need 8-byte alignment on the PE32, twice what the string allocator gives there.
struct FilePosition {
  uint32_t low;
  uint32_t high;

  uint64_t Value() const { return static_cast<uint64_t>(high) << 32 | low; }
};

// One open file. The record and its buffer are one block from the OLE string allocator:
// these fields, then recordLength bytes of buffer.
//
// Disk channel: buffer[0, bufferCount) holds the file's bytes from offset bufferPos on,
// and bufferIndex <= bufferCount <= recordLength; the next unread byte is at file offset
// bufferPos + bufferIndex. The one exception follows a failed positioning: bufferCount
// is then 0 while bufferIndex still marks the next unread byte, so that the next refill
// starts from there. Any other channel: each read puts one byte at buffer[0],
// bufferCount is what the read gave (1, or 0 at the end), and bufferIndex stays 0.
struct Channel {
  Channel* next;  // the next older channel in the list
  ChannelNumber number;
  SystemHandle handle;
  uint16_t deviceKind;
  Text nameText;  // the name as opened; released with the record
  FilePosition bufferPos;
  int32_t recordLength;  // at least 1
  uint32_t bufferIndex;
  uint32_t bufferCount;
  // The recordLength bytes right after the record, reached from the block's own address
  // when the block is obtained: past the end of the record itself there is no object to
  // index into.
  uint8_t* buffer;
};
// The record sits at the start of the allocator's storage, so it may need no more
// alignment than that storage has: on the PE32 no field may be a uint64_t.
static_assert(alignof(Channel) <= win32::kStringStorageAlignment,
              "the record must fit the string allocator's alignment");

// The list operations below each hold processState.channelListLock for their own
// duration only.

// The open channel with `number`, which stays owned by the list; kNoSuchChannel when
// none is open.
ErrorNumber FindChannel(ChannelNumber number, Channel*& channel);
// Links `channel` in at the head.
void InsertChannel(Channel* channel);
// Unlinks `channel`; kChannelNotListed when it is not in the list, which then stays as
// it was.
ErrorNumber RemoveChannel(Channel* channel);

// Loads the channel's buffer with its next record. A disk channel's is the one at file
// offset bufferPos + bufferIndex: it positions there (also where the file pointer already
// stands), then reads recordLength bytes. Afterwards bufferPos is the position the
// positioning reported, bufferIndex 0 and bufferCount the bytes read (fewer at the end of
// the file, 0 past it). Any other channel's record is its source's next byte, read into
// buffer[0]; bufferCount is what the read gave, and a read that fails with
// ERROR_HANDLE_EOF or a broken pipe is the end of the input, no failure. On failure
// bufferCount is 0 and the gate's number is reported; a failed positioning leaves
// bufferPos and bufferIndex as they were.
ErrorNumber LoadRecord(Channel& channel);

// Takes a channel out of the list and releases it: unlink, close the handle (when
// `closeHandle`), release the name, release the block, each whatever the others report.
// Reports the first failure.
ErrorNumber DismantleChannel(Channel* channel, bool closeHandle);
