#include "runtime/channels/channel.h"
#include "runtime/syscall/gated_calls.h"

namespace {

constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kEndOfFileMark = 0x1A;
constexpr uint32_t kChunkSize = 256;

// Bytes of the line gathered since the last append.
struct LineChunk {
  uint32_t length;
  uint8_t bytes[kChunkSize];
};

// The line so far. Its storage grows by half again each time it is too small, so that
// a long line costs copying linear in its length; text.length is always exact.
struct LineStore {
  Text text;
  uint32_t capacity;
};

// Makes the next unread bytes available: afterwards they are
// buffer[bufferIndex, bufferCount), and none at all means the end of the input.
ErrorNumber FetchBytes(Channel& channel) {
  if (channel.deviceKind != kDeviceDisk) {
    GateResult read = GatedReadFile(channel.handle, channel.buffer(), 1, &channel.bufferCount);
    if (read.failed()) {
      channel.bufferCount = 0;
      // ERROR_HANDLE_EOF (the one last error that maps to 62) ends the input, and so
      // does a pipe whose writer has closed.
      if (read.lastError != kErrorHandleEof && read.lastError != kErrorBrokenPipe) {
        return read.errorNumber();
      }
    }
    return kNoError;
  }

  // After a failed refill bufferCount is 0 and bufferIndex may stand above it; the next
  // refill then starts from the same offset.
  if (channel.bufferIndex < channel.bufferCount) return kNoError;
  return LoadRecord(channel);
}

// Called with buffer[index] a CR and `count` bytes available from there; gives the index
// just past the line end. Only a disk channel consumes an LF after the CR, also when the
// LF comes with the next load; elsewhere it would have to be read from the source.
ErrorNumber SkipLineEnd(Channel& channel, uint32_t& index, uint32_t count) {
  if (channel.deviceKind != kDeviceDisk) return kNoError;
  ++index;
  if (--count == 0) {
    channel.bufferIndex = index;
    ErrorNumber error = FetchBytes(channel);
    if (error != kNoError) return error;
    index = channel.bufferIndex;
    if (index == channel.bufferCount) return kNoError;  // the end of the file
  }
  if (channel.buffer()[index] == kLineFeed) ++index;
  return kNoError;
}

// Moves the chunk's bytes onto the end of the line; the chunk is empty afterwards,
// also when the line cannot grow (7).
ErrorNumber AppendChunk(LineStore& store, LineChunk& chunk) {
  uint32_t added = chunk.length;
  chunk.length = 0;
  if (added == 0) return kNoError;
  uint32_t length = store.text.length + added;
  if (length > kTextLimit) return kErrorOutOfMemory;
  if (length > store.capacity) {
    uint32_t capacity = store.capacity + store.capacity / 2;
    if (capacity < length) capacity = length;
    if (capacity > kTextLimit) capacity = kTextLimit;
    Text grown;
    if (AllocateText(grown, capacity) != kNoError) return kErrorOutOfMemory;
    if (store.text.length != 0) __builtin_memcpy(grown.bytes, store.text.bytes, store.text.length);
    grown.length = store.text.length;
    ReleaseText(store.text);
    store.text = grown;
    store.capacity = capacity;
  }
  __builtin_memcpy(store.text.bytes + store.text.length, chunk.bytes, added);
  store.text.length = length;
  store.text.bytes[length] = '\0';
  return kNoError;
}

// How many bytes from the start of `bytes` belong to the line, at most `limit`. A whole
// word is taken at once when none of its bytes is below 0x1B, as CR and 0x1A are; the
// test is exact for any byte bound up to 0x80: only a byte below the bound leaves its
// top bit set in (word - bound in every byte) & ~word.
uint32_t LineRunLength(const uint8_t* bytes, uint32_t limit) {
  constexpr uintptr_t kOnes = ~uintptr_t{0} / 0xFF;  // 0x01 in every byte
  uint32_t run = 0;
  while (run < limit) {
    uintptr_t word;
    if (limit - run >= sizeof word) {
      __builtin_memcpy(&word, bytes + run, sizeof word);
      if (((word - kOnes * 0x1B) & ~word & (kOnes << 7)) == 0) {
        run += sizeof word;
        continue;
      }
    }
    if (bytes[run] == kCarriageReturn || bytes[run] == kEndOfFileMark) break;
    ++run;
  }
  return run;
}

// At a 0x1A or the end of the input: the line so far, unless there is none.
ErrorNumber FinishAtEnd(LineStore& store, LineChunk& chunk) {
  if (chunk.length == 0 && store.text.length == 0) return kErrorEndOfInput;
  return AppendChunk(store, chunk);
}

ErrorNumber GatherLine(Channel& channel, LineStore& store) {
  // What the index advances by for each byte taken: a channel that is not a disk file
  // reads every byte into buffer[0].
  const uint32_t step = channel.deviceKind == kDeviceDisk ? 1 : 0;
  LineChunk chunk;
  chunk.length = 0;
  for (;;) {
    ErrorNumber error = FetchBytes(channel);
    if (error != kNoError) return error;
    uint32_t index = channel.bufferIndex;
    uint32_t count = channel.bufferCount - index;
    if (count == 0) break;  // the end of the input

    const uint8_t* bytes = channel.buffer();
    while (count > 0) {
      uint32_t room = kChunkSize - chunk.length;
      uint32_t run = LineRunLength(bytes + index, count < room ? count : room);
      __builtin_memcpy(chunk.bytes + chunk.length, bytes + index, run);
      chunk.length += run;
      index += run * step;
      count -= run;
      if (chunk.length == kChunkSize && AppendChunk(store, chunk) != kNoError) {
        return kErrorOutOfMemory;
      }
      if (count > 0 && run < room) {
        // bytes[index] ends the line.
        if (bytes[index] == kEndOfFileMark) {
          channel.bufferIndex = index;  // left unread
          return FinishAtEnd(store, chunk);
        }
        error = SkipLineEnd(channel, index, count);
        if (error != kNoError) return error;
        channel.bufferIndex = index;
        return AppendChunk(store, chunk);  // a line that begins with CR is empty
      }
    }
    channel.bufferIndex = index;
  }
  return FinishAtEnd(store, chunk);
}

}  // namespace

ErrorNumber ReadLine(ChannelNumber number, Text& line) {
  Channel* channel;
  ErrorNumber error = FindChannel(number, channel);
  if (error != kNoError) return error;
  LineStore store{};
  error = GatherLine(*channel, store);
  if (error != kNoError) {
    ReleaseText(store.text);
    return error;
  }
  line = store.text;
  return kNoError;
}
