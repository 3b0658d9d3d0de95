// The floor: the file reading that firstline.exe cannot do without, and nothing else.
// It opens the file named on its command line, then positions and reads a record at a
// time to the end of the file, with the main routine's record length: exactly the system
// calls the program makes for a disk file, and exits. No C runtime, no other DLL than
// kernel32, no message box: what it costs from process start to its exit is the least
// any reader of the file can cost with that record length. It finds the file name with
// the program's own tail search, compiled in from the program's sources.

#include <windows.h>

#include "app/main_routine.h"
#include "runtime/frame/command_tail.h"

namespace {

constexpr DWORD kRecordLength = kInputRecordLength;
char record[kRecordLength];

}  // namespace

extern "C" void FloorEntry() {
  HANDLE file = CreateFileA(SkipProgramName(GetCommandLineA()), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ExitProcess(2);
  ULONGLONG position = 0;
  DWORD count = 0;
  do {
    // Positioned before every read, as the program does.
    LONG high = static_cast<LONG>(position >> 32);
    SetFilePointer(file, static_cast<LONG>(position), &high, FILE_BEGIN);
    if (!ReadFile(file, record, kRecordLength, &count, nullptr)) ExitProcess(3);
    position += count;
  } while (count != 0);
  ExitProcess(0);
}
