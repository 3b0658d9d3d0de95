// The program's window onto the operating system: every kernel32, user32, ole32 and
// oleaut32 function that the run-time calls, declared with the exact widths of the
// system's own interface, and the system's constants that the run-time itself uses,
// each in the win32 namespace under the system's own name. The one constant only its
// callers use, MessageBoxA's MB_OK (win32::kMessageBoxOk), is declared with ShowMessage
// in runtime/ui/show_message.h, where a caller picks a box's style.
//
// The Windows builds link these declarations straight to the system's import
// libraries; the host test build links the scripted backend, which defines the same
// functions. FL_SYSTEM_API is set by the build: dllimport (and stdcall on 32-bit x86)
// for Windows, empty for the host.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifndef FL_SYSTEM_API
#error "FL_SYSTEM_API must be defined by the build"
#endif

#include "runtime/platform/win32_errors.h"

using SystemHandle = void*;

extern "C" {

// Files.
FL_SYSTEM_API SystemHandle CreateFileA(const char* fileName, uint32_t desiredAccess,
                                       uint32_t shareMode, void* securityAttributes,
                                       uint32_t creationDisposition, uint32_t flagsAndAttributes,
                                       SystemHandle templateFile);
FL_SYSTEM_API uint32_t GetFileType(SystemHandle file);
FL_SYSTEM_API uint32_t SetFilePointer(SystemHandle file, int32_t distanceLow, int32_t* distanceHigh,
                                      uint32_t moveMethod);
FL_SYSTEM_API int32_t ReadFile(SystemHandle file, void* buffer, uint32_t bytesToRead,
                               uint32_t* bytesRead, void* overlapped);
FL_SYSTEM_API int32_t CloseHandle(SystemHandle object);

// Error state of the calling thread.
FL_SYSTEM_API uint32_t SetErrorMode(uint32_t mode);
FL_SYSTEM_API void SetLastError(win32::ErrorCode errorCode);
FL_SYSTEM_API win32::ErrorCode GetLastError();

// Process.
FL_SYSTEM_API char* GetCommandLineA();
[[noreturn]] FL_SYSTEM_API void ExitProcess(uint32_t exitCode);
FL_SYSTEM_API uint32_t TlsAlloc();
FL_SYSTEM_API void* TlsGetValue(uint32_t slot);
FL_SYSTEM_API int32_t TlsSetValue(uint32_t slot, void* value);
FL_SYSTEM_API int32_t TlsFree(uint32_t slot);
FL_SYSTEM_API void* GlobalAlloc(uint32_t flags, size_t bytes);
FL_SYSTEM_API void* GlobalFree(void* memory);
FL_SYSTEM_API void Sleep(uint32_t milliseconds);

// User interface and COM.
FL_SYSTEM_API int32_t MessageBoxA(void* ownerWindow, const char* text, const char* caption,
                                  uint32_t style);
FL_SYSTEM_API int32_t CoInitialize(void* reserved);
FL_SYSTEM_API void CoUninitialize();

// The OLE string allocator. Its strings are handed around as plain byte pointers:
// the run-time only ever asks it for byte-length storage.
FL_SYSTEM_API char* SysAllocStringByteLen(const char* source, uint32_t byteLength);
FL_SYSTEM_API void SysFreeString(char* string);

}  // extern "C"

namespace win32 {
// INVALID_HANDLE_VALUE: all bits set, whatever the width of a handle.
inline constexpr intptr_t kInvalidHandleValue = -1;
inline SystemHandle InvalidHandle() { return reinterpret_cast<SystemHandle>(kInvalidHandleValue); }

inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
inline constexpr uint32_t kFileBegin = 0;
inline constexpr uint32_t kFileTypeDisk = 1;
inline constexpr uint32_t kFileTypeChar = 2;
inline constexpr uint32_t kFileTypePipe = 3;
inline constexpr uint32_t kTlsOutOfIndexes = 0xFFFFFFFFu;
inline constexpr uint32_t kGlobalFixedZeroed = 0x0040;  // GPTR
// SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX: no box for a critical error or for a
// file that cannot be found.
inline constexpr uint32_t kErrorModeNoBoxes = 0x8001;

// The alignment of the string allocator's storage: its blocks lie on boundaries of twice
// a pointer's width and begin with the string's 4-byte length, padded to a pointer's
// width, so the bytes it hands out are aligned to a pointer's width and to no more: 4
// bytes on the PE32, 8 on 64-bit. Whatever the run-time keeps in such storage must need
// no more than that.
inline constexpr size_t kStringStorageAlignment = sizeof(void*);
}  // namespace win32
