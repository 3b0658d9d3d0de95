// The floor with the program's system-call gate around each call: before it, the x87
// state saved and the unit reset (FNSAVE), the error boxes switched off and the last
// error cleared; after it, the x87 state restored, the last error read and the error
// mode put back. Timed against the plain floor, it shows what the gate alone costs
// on a long line, apart from gathering and storing the line.

#include <windows.h>

#include "command_tail.h"

namespace {

constexpr DWORD kRecordLength = 128;
constexpr UINT kNoErrorBoxes = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
char record[kRecordLength];
unsigned char fpuImage[108];

UINT savedMode;

void Enter() {
  asm volatile("fnsave %0" : "=m"(fpuImage) : : "memory");
  savedMode = SetErrorMode(kNoErrorBoxes);
  SetLastError(0);
}

// True when the call left no last error.
bool Leave() {
  asm volatile("frstor %0" : : "m"(fpuImage) : "memory");
  DWORD lastError = GetLastError();
  SetErrorMode(savedMode);
  return lastError == 0;
}

}  // namespace

extern "C" void GatedFloorEntry() {
  const char* name = CommandTail(GetCommandLineA());
  Enter();
  HANDLE file =
      CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!Leave() || file == INVALID_HANDLE_VALUE) ExitProcess(2);
  ULONGLONG position = 0;
  DWORD count = 0;
  do {
    LONG high = static_cast<LONG>(position >> 32);
    Enter();
    SetFilePointer(file, static_cast<LONG>(position), &high, FILE_BEGIN);
    Leave();
    Enter();
    ReadFile(file, record, kRecordLength, &count, nullptr);
    if (!Leave()) ExitProcess(3);
    position += count;
  } while (count != 0);
  ExitProcess(0);
}
