#include <new>

#include "runtime/channels/channel.h"
#include "runtime/channels/copy_line_run.h"
#include "runtime/syscall/gated_calls.h"

namespace {

constexpr uint8_t kLineFeed = 0x0A;
constexpr uint32_t kChunkSize = 256;
// Segments grow with the line up to this size, and stay there: the unused end of the
// last one is then small beside a long line, and the allocator still maps few blocks.
constexpr uint32_t kLargestSegment = 1u << 20;

// A stretch of the line: `capacity` bytes at `bytes`. The line's first stretch is the
// chunk in the reader's own frame; the rest are blocks from the string allocator, this
// header first and the bytes right after it, each as large as the line before it, up to
// kLargestSegment. `bytes` is taken from the block's own address: past the end of the
// header there is no object to index into.
struct Segment {
  Segment* previous;  // the stretch before this one; null for the chunk
  uint8_t* bytes;
  uint32_t capacity;
};
static_assert(alignof(Segment) <= win32::kStringStorageAlignment,
              "a segment's header must fit the string allocator's alignment");

// The line so far: its bytes in order through the chunk and the segments, every stretch
// full but the newest. The line is made one Text of exactly its length once that length
// is known, so each byte is copied twice, in from the buffer and out to the Text, and
// the line is held at most twice over, with the unused end of the newest segment.
struct LineStore {
  Segment* newest;
  uint8_t* end;     // where the next byte goes in the newest stretch
  uint32_t room;    // bytes free there
  uint32_t filled;  // the bytes of the stretches before the newest
  Segment chunk;    // over chunkBytes
  uint8_t chunkBytes[kChunkSize];
};

// Makes the next unread bytes available: afterwards they are
// buffer[bufferIndex, bufferCount), and none at all means the end of the input.
ErrorNumber FetchBytes(Channel& channel) {
  // After a failed refill bufferCount is 0 and bufferIndex may stand above it; the next
  // refill then starts from the same offset. Any other channel reads each byte afresh.
  if (channel.deviceKind == kDeviceDisk && channel.bufferIndex < channel.bufferCount) {
    return kNoError;
  }
  return LoadRecord(channel);
}

// Called with buffer[index] a CR and `count` bytes available from there; gives the index
// just past the line end. Only a disk channel consumes an LF after the CR, also when the
// LF comes with the next load; elsewhere it would have to be read from the source.
ErrorNumber SkipLineEnd(Channel& channel, uint32_t& index, uint32_t count) {
  if (channel.deviceKind != kDeviceDisk) return kNoError;
  ++index;
  if (--count == 0) {
    // The CR was the buffer's last byte: the LF, if any, comes with the next record.
    channel.bufferIndex = index;
    ErrorNumber error = LoadRecord(channel);
    if (error != kNoError) return error;
    index = channel.bufferIndex;
    if (index == channel.bufferCount) return kNoError;  // the end of the file
  }
  if (channel.buffer[index] == kLineFeed) ++index;
  return kNoError;
}

// The line's length so far. Kept as the full stretches' bytes and the newest one's room,
// which a run changes anyway, so that a run has one count less to keep.
uint32_t StoredLength(const LineStore& store) {
  return store.filled + (store.newest->capacity - store.room);
}

// Opens a new segment when the newest stretch is full. kNoStorage when the allocator
// refuses, or when the line already holds as many bytes as a Text can.
ErrorNumber AddSegment(LineStore& store) {
  const uint32_t length = StoredLength(store);
  uint32_t capacity = length < kLargestSegment ? length : kLargestSegment;
  if (capacity > kTextLimit - length) capacity = kTextLimit - length;
  if (capacity == 0) return kNoStorage;
  char* block = SysAllocStringByteLen(nullptr, static_cast<uint32_t>(sizeof(Segment)) + capacity);
  if (block == nullptr) return kNoStorage;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(block + sizeof(Segment));
  store.newest = new (block) Segment{store.newest, bytes, capacity};
  store.filled = length;
  store.end = bytes;
  store.room = capacity;
  return kNoError;
}

// Takes the line's bytes into the store, up to the byte that ends it. A CR ends even an
// empty line; a 0x1A or the end of the input before any byte is kEndOfInput.
ErrorNumber GatherLine(Channel& channel, LineStore& store) {
  ErrorNumber error = FetchBytes(channel);
  for (;;) {
    if (error != kNoError) return error;
    const uint8_t* next = channel.buffer + channel.bufferIndex;
    uint32_t count = channel.bufferCount - channel.bufferIndex;
    if (count == 0) break;  // the end of the input

    for (;;) {
      const uint32_t limit = count < store.room ? count : store.room;
      // The word step as wide as a pointer: 4 bytes on the PE32, 8 on the twin. Either way
      // takes one jump: the word step's call falls through from the test and jumps on after
      // it, the SSE2 step's is jumped to and falls through into what follows.
      const uint32_t run = !processState.scanWithSse2
                               ? CopyLineRun<uintptr_t>(next, store.end, limit)
                               : CopyLineRunSse2(next, store.end, limit);
      store.end += run;
      store.room -= run;
      next += run;
      count -= run;
      if (count == 0) break;
      // *next ends the line, or the store is full. (A channel that is not a disk file
      // reads each byte into buffer[0], so its index stays 0.)
      uint32_t index = static_cast<uint32_t>(next - channel.buffer);
      if (*next == kEndOfFileMark) {
        channel.bufferIndex = index;  // left unread
        return StoredLength(store) == 0 ? kEndOfInput : kNoError;
      }
      if (*next == kCarriageReturn) {
        error = SkipLineEnd(channel, index, count);
        if (error == kNoError) channel.bufferIndex = index;
        return error;  // a line that begins with CR is empty, and no failure
      }
      if (AddSegment(store) != kNoError) return kNoStorage;
    }
    // Every byte there was is taken: the next record, straight away. Any other channel
    // than a disk file reads the next byte into buffer[0] again.
    if (channel.deviceKind == kDeviceDisk) channel.bufferIndex = channel.bufferCount;
    error = LoadRecord(channel);
  }
  return StoredLength(store) == 0 ? kEndOfInput : kNoError;
}

// Gives the segments back, newest first. When `line` has storage, each stretch is first
// copied to its place in it, the chunk's last; the newest stretch is the line's end.
void EmptyStore(LineStore& store, Text& line) {
  uint32_t end = StoredLength(store);
  uint32_t used = store.newest->capacity - store.room;
  for (Segment* stretch = store.newest;;) {
    end -= used;
    if (line.bytes() != nullptr) __builtin_memcpy(line.bytes() + end, stretch->bytes, used);
    Segment* previous = stretch->previous;
    if (previous == nullptr) return;  // the chunk, which is not the allocator's
    SysFreeString(reinterpret_cast<char*>(stretch));
    stretch = previous;
    used = stretch->capacity;
  }
}

}  // namespace

ErrorNumber ReadLine(ChannelNumber number, Text& line) {
  Text result;
  Channel* channel;
  ErrorNumber error = FindChannel(number, channel);
  if (error == kNoError) {
    LineStore store;
    store.chunk.previous = nullptr;
    store.chunk.bytes = store.chunkBytes;
    store.chunk.capacity = kChunkSize;
    store.newest = &store.chunk;
    store.end = store.chunkBytes;
    store.room = kChunkSize;
    store.filled = 0;
    error = GatherLine(*channel, store);
    // On any failure the result stays the empty Text, and the segments are only given
    // back.
    if (error == kNoError) error = AllocateText(result, StoredLength(store));
    EmptyStore(store, result);
  }
  line = std::move(result);
  return error;
}
