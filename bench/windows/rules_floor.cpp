// The floor that keeps the rules: for a one-line disk file it makes exactly the calls
// that the rules require of firstline.exe, in the same order and with the same
// arguments, and does nothing else. It is the program's own frame, tail copy, Text,
// gated calls and box (the program's sources, built as the program is), around the main
// routine below in place of the program's: COM, the thread's slot and 84-byte record
// and the exit come from the frame; the copy of the tail, the channel's block, the kept
// name and the line each take their storage from the string allocator; the file is
// opened, typed, positioned, read once and closed through the gate; then the 5 ms pause
// and the box. Between those calls it only finds the CR in the record and copies the
// line for the box: no channel list, no locks but the gate's, no scan by words, no line
// store. Timed against it on the one-line file, firstline shows what its own code costs
// beyond the calls it may not leave out.
//
// A file it is not made for (one it cannot open, no disk file, no CR before the
// record's last byte, where the program would read again for an LF) ends it before the
// box with an exit code of its own, so that the timer fails instead of timing other
// calls. The name is the whole tail: the benchmarks' names are far shorter than the
// 255 bytes the open keeps. scripts/bench.sh has firstline-check's trace of a disk file
// hold it to the calls of the model of a run, tests/support/run_model.cpp, before it is timed.

#include <stddef.h>
#include <stdint.h>

#include "app/main_routine.h"
#include "bench/windows/floor_open.h"
#include "runtime/channels/channel.h"
#include "runtime/frame/command_tail.h"
#include "runtime/platform/system_api.h"
#include "runtime/syscall/gated_calls.h"
#include "runtime/text/text.h"
#include "runtime/ui/show_message.h"

namespace {

constexpr uint32_t kRecordLength = kInputRecordLength;
constexpr char kCarriageReturn = 0x0D;

constexpr int32_t kNotOneShortLine = 4;

}  // namespace

int32_t MainRoutine() {
  Text tail;
  GetCommandTail(tail);
  // The channel's block as the open takes it: the record, then the record's buffer.
  Text block;
  AllocateText(block, sizeof(Channel) + kRecordLength);
  char* buffer = block.bytes() + sizeof(Channel);

  SystemHandle file = reinterpret_cast<SystemHandle>(
      GatedCreateFile(tail.bytes(), kFloorDesiredAccess, kFloorShareMode).value);
  if (file == win32::InvalidHandle()) return kFloorNotOpened;
  if (GatedGetFileType(file).value != win32::kFileTypeDisk) return kFloorNotDiskFile;
  int32_t positionHigh = 0;
  GatedSetFilePointer(file, 0, &positionHigh);
  // The count goes where the channel's record keeps it, as the program's read puts it.
  uint32_t* counted = reinterpret_cast<uint32_t*>(block.bytes() + offsetof(Channel, bufferCount));
  GatedReadFile(file, buffer, kRecordLength, counted);
  const uint32_t count = *counted;
  // The open keeps a copy of the name it opened; nothing here reads it.
  Text name;
  AllocateText(name, tail.length());

  uint32_t length = 0;
  while (length < count && buffer[length] != kCarriageReturn) ++length;
  if (length + 1 >= count) return kNotOneShortLine;
  Text line;
  AllocateText(line, length);
  if (length != 0) __builtin_memcpy(line.bytes(), buffer, length);

  // Closed before the box, the name and the block given back, as the program does.
  GatedCloseHandle(file);
  name.Release();
  block.Release();
  ShowMessage(line.View(), TextView{}, win32::kMessageBoxOk);
  line.Release();
  tail.Release();
  return 0;
}
