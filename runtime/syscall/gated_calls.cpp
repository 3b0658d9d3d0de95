/*
 * Wraps each system call in a lambda that the gate runs while holding its lock, and widens the
 * result to uintptr_t.
 */
#include "runtime/syscall/gated_calls.h"

GateResult GatedCreateFile(const char* fileName, uint32_t desiredAccess, uint32_t shareMode) {
  return SystemCallGate([&] {
    return reinterpret_cast<uintptr_t>(CreateFileA(fileName, desiredAccess, shareMode, nullptr,
                                                   win32::kOpenExisting,
                                                   win32::kFileAttributeNormal, nullptr));
  });
}

GateResult GatedGetFileType(SystemHandle file) {
  return SystemCallGate([&] { return uintptr_t{GetFileType(file)}; });
}

// A returned low half of 0xFFFFFFFF can be a valid position, so only the last error, cleared on
// entry, tells a failure.
GateResult GatedSetFilePointer(SystemHandle file, int32_t distanceLow, int32_t* distanceHigh) {
  return SystemCallGateInLine([&] {
    return uintptr_t{SetFilePointer(file, distanceLow, distanceHigh, win32::kFileBegin)};
  });
}

GateResult GatedReadFile(SystemHandle file, void* buffer, uint32_t bytesToRead,
                         uint32_t* bytesRead) {
  return SystemCallGateInLine([&] {
    // Cast through uint32_t first so that the result is zero-extended: -1 would give 0xFFFFFFFF on
    // 64-bit too.
    return static_cast<uintptr_t>(
        static_cast<uint32_t>(ReadFile(file, buffer, bytesToRead, bytesRead, nullptr)));
  });
}

GateResult GatedCloseHandle(SystemHandle file) {
  return SystemCallGate(
      [&] { return static_cast<uintptr_t>(static_cast<uint32_t>(CloseHandle(file))); });
}
