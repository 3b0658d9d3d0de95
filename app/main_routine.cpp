#include "app/main_routine.h"

#include "runtime/channels/channel_operations.h"
#include "runtime/frame/command_tail.h"
#include "runtime/syscall/record_error.h"
#include "runtime/ui/show_message.h"

namespace {

// Nothing reads the error word: every failure ends in the same empty box.
void Note(RoutineFrame& frame, ErrorNumber number) {
  if (number != kNoError) RecordError(frame, number);
}

}  // namespace

int32_t MainRoutine() {
  RoutineFrame frame{};
  Text fileName;
  Text lineText;

  Note(frame, GetCommandTail(fileName));
  Note(frame,
       OpenChannel(kInputChannel, fileName.View(), kSequentialInputNoSharing, kInputRecordLength));
  Note(frame, ReadLine(kInputChannel, lineText));
  // Closed before the box goes up, so the file is free while the box waits.
  Note(frame, CloseChannel(kInputChannel));
  // The empty title gives the default one.
  ShowMessage(lineText.View(), TextView{}, win32::kMessageBoxOk);

  lineText.Release();
  fileName.Release();
  return frame.result;
}
