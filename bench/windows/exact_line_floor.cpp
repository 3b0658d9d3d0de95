// The floor that keeps the rules on a long line: it starts up, reads and shows the box as
// firstline.exe must, and holds the line in one Text of exactly its length. It is the
// program's own frame, tail copy, Text, gate, gated calls and box (the program's sources,
// built as the program is), around the main routine below in place of the program's:
// COM, the thread's slot and record and the exit come from the frame; the copy of the
// tail, the channel's block and the kept name take their storage from the string
// allocator; the file is opened and typed through the gate and then read as the program
// reads it, each record positioned and read through the gate into the block's buffer, at
// the main routine's record length, until a read gives nothing; the file is closed, and
// the 5 ms pause and the box follow.
//
// It does one thing that no real reader can: it learns the line's length before the
// reads (the file's size, from one more positioning, to the end, through the gate), so
// that the line's Text is allocated once, before the reads, and each record is copied
// straight into it. firstline cannot know the length: it gathers the line in segments of
// its own and copies it once more into its Text at the end, and it scans each record for
// the line's end. Timed against this floor on the 64 MiB line, firstline shows what its
// reader adds beyond what every program that keeps the rules pays.
//
// It is made for a disk file whose one line is the whole file, with no CR and no 0x1A in
// it, and does not look: looking is the scan the comparison is there to measure. A file
// it cannot open, no disk file, a length it cannot learn or hold, or reads that do not
// give that length end it before the box with an exit code of its own, so that the timer
// fails instead of timing other calls. exact_line_floor_calls holds its calls to the
// model's calls of firstline for such a file, less what knowing the length changes.

#include <stddef.h>
#include <stdint.h>

#include "app/main_routine.h"
#include "bench/windows/floor_open.h"
#include "runtime/channels/channel.h"
#include "runtime/frame/command_tail.h"
#include "runtime/platform/system_api.h"
#include "runtime/syscall/gated_calls.h"
#include "runtime/syscall/system_call_gate.h"
#include "runtime/text/text.h"
#include "runtime/ui/show_message.h"

namespace {

constexpr uint32_t kRecordLength = kInputRecordLength;
// SetFilePointer's move method that counts from the end of the file.
constexpr uint32_t kFromEnd = 2;

constexpr int32_t kLengthNotLearnt = 4;
constexpr int32_t kNoStorageForLine = 5;
constexpr int32_t kNotThatLength = 6;

// The file's length, from its end's position; false when a Text cannot hold that many
// bytes.
bool LearnLength(SystemHandle file, uint32_t& length) {
  int32_t high = 0;
  GateResult end =
      SystemCallGate([&] { return uintptr_t{SetFilePointer(file, 0, &high, kFromEnd)}; });
  if (end.failed() || high != 0 || end.value > kTextLimit) return false;
  length = static_cast<uint32_t>(end.value);
  return true;
}

// Positions at `offset` and reads a record there into the buffer, the count where the
// channel's record keeps it, as the program's load does.
uint32_t ReadRecord(SystemHandle file, uint32_t offset, char* buffer, uint32_t* counted) {
  int32_t high = 0;
  GatedSetFilePointer(file, static_cast<int32_t>(offset), &high);
  if (GatedReadFile(file, buffer, kRecordLength, counted).failed()) return 0;
  return *counted;
}

}  // namespace

int32_t MainRoutine() {
  Text tail;
  GetCommandTail(tail);
  // The channel's block as the open takes it: the record, then the record's buffer.
  Text block;
  AllocateText(block, sizeof(Channel) + kRecordLength);
  char* buffer = block.bytes() + sizeof(Channel);
  uint32_t* counted = reinterpret_cast<uint32_t*>(block.bytes() + offsetof(Channel, bufferCount));

  SystemHandle file = reinterpret_cast<SystemHandle>(
      GatedCreateFile(tail.bytes(), kFloorDesiredAccess, kFloorShareMode).value);
  if (file == win32::InvalidHandle()) return kFloorNotOpened;
  if (GatedGetFileType(file).value != win32::kFileTypeDisk) return kFloorNotDiskFile;
  uint32_t length = 0;
  if (!LearnLength(file, length)) return kLengthNotLearnt;
  // The open loads the first record, then keeps a copy of the name it opened; nothing
  // here reads that copy.
  uint32_t count = ReadRecord(file, 0, buffer, counted);
  Text name;
  AllocateText(name, tail.length());
  Text line;
  if (AllocateText(line, length) != kNoError) return kNoStorageForLine;
  uint32_t filled = 0;
  while (count != 0) {
    if (count > length - filled) return kNotThatLength;
    __builtin_memcpy(line.bytes() + filled, buffer, count);
    filled += count;
    count = ReadRecord(file, filled, buffer, counted);
  }
  if (filled != length) return kNotThatLength;

  // Closed before the box, the name and the block given back, as the program does.
  GatedCloseHandle(file);
  name.Release();
  block.Release();
  ShowMessage(line.View(), TextView{}, win32::kMessageBoxOk);
  line.Release();
  tail.Release();
  return 0;
}
