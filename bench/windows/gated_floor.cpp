// The floor with the program's system-call gate around each call: the floor's calls
// (floor.cpp), each made through the program's own gate, compiled in from its sources
// with the tail search. Before the call the gate takes its lock, saves the x87 state and
// resets the unit, switches the error boxes off and clears the last error; after it, it
// restores the x87 state, reads the last error, puts the error mode back and releases
// the lock. Timed against the plain floor, it shows what the gate alone costs on a long
// line, apart from gathering and storing the line.
//
// It declares the system's functions through the program's own seam, not windows.h,
// whose declarations of the same functions differ in their types.

#include <stdint.h>

#include "runtime/frame/command_tail.h"
#include "runtime/platform/system_api.h"
#include "runtime/process_state.h"
#include "runtime/syscall/system_call_gate.h"

namespace {

constexpr uint32_t kRecordLength = 128;
char record[kRecordLength];

}  // namespace

extern "C" void GatedFloorEntry() {
  // The locks free and the control word loaded, as the program starts its main routine.
  ResetProcessState();
  const char* name = SkipProgramName(GetCommandLineA());
  GateResult created = SystemCallGate([&] {
    return reinterpret_cast<uintptr_t>(CreateFileA(name, win32::kGenericRead, 0, nullptr,
                                                   win32::kOpenExisting,
                                                   win32::kFileAttributeNormal, nullptr));
  });
  // As the program opens: the handle alone decides.
  SystemHandle file = reinterpret_cast<SystemHandle>(created.value);
  if (file == win32::InvalidHandle()) ExitProcess(2);
  uint64_t position = 0;
  uint32_t count = 0;
  do {
    int32_t high = static_cast<int32_t>(position >> 32);
    SystemCallGate([&] {
      return uintptr_t{SetFilePointer(file, static_cast<int32_t>(static_cast<uint32_t>(position)),
                                      &high, win32::kFileBegin)};
    });
    GateResult read = SystemCallGate([&] {
      return static_cast<uintptr_t>(
          static_cast<uint32_t>(ReadFile(file, record, kRecordLength, &count, nullptr)));
    });
    if (read.failed()) ExitProcess(3);
    position += count;
  } while (count != 0);
  ExitProcess(0);
}
