// The floor with the program's system-call gate: the file calls that firstline.exe makes
// for a disk file, and nothing else, each made by the program's own gated calls
// (runtime/syscall/gated_calls.cpp, compiled in with the gate and the tail search), so
// that every argument the program fixes comes from its own code. It opens the file named
// on its command line, learns its type, positions and reads a record at a time, with the
// main routine's record length, to the end of the file, closes it and exits. Around each
// call the gate takes its lock, saves the x87 state and resets the unit, switches the
// error boxes off and clears the last error; after it, it restores the x87 state, reads
// the last error, puts the error mode back and releases the lock. Timed against the plain
// floor, it shows what the gate alone costs on a long line, apart from gathering and
// storing the line.
//
// It declares the system's functions through the program's own seam, not windows.h,
// whose declarations of the same functions differ in their types.

#include <stdint.h>

#include "app/main_routine.h"
#include "bench/windows/floor_open.h"
#include "runtime/frame/command_tail.h"
#include "runtime/platform/system_api.h"
#include "runtime/process_state.h"
#include "runtime/syscall/gated_calls.h"

namespace {

char record[kInputRecordLength];

}  // namespace

extern "C" void GatedFloorEntry() {
  // The locks free and the control word loaded, as the program starts its main routine.
  ResetProcessState();
  GateResult created =
      GatedCreateFile(SkipProgramName(GetCommandLineA()), kFloorDesiredAccess, kFloorShareMode);
  // As the program opens: the handle alone decides.
  SystemHandle file = reinterpret_cast<SystemHandle>(created.value);
  if (file == win32::InvalidHandle()) ExitProcess(2);
  // The program reads by records only what the system calls a disk file.
  if (GatedGetFileType(file).value != win32::kFileTypeDisk) ExitProcess(4);
  uint64_t position = 0;
  uint32_t count = 0;
  do {
    // Positioned before every read, as the program does.
    int32_t high = static_cast<int32_t>(position >> 32);
    GatedSetFilePointer(file, static_cast<int32_t>(static_cast<uint32_t>(position)), &high);
    if (GatedReadFile(file, record, kInputRecordLength, &count).failed()) ExitProcess(3);
    position += count;
  } while (count != 0);
  GatedCloseHandle(file);
  ExitProcess(0);
}
