/*
 * Serves the emulated program's imported calls from a table: each entry pairs a function's name
 * with its argument count, whether it gives a result, and a lambda that makes the call. The lambda
 * turns the 32-bit argument words into values of this process, calls the system's function and
 * turns the answer back into 32 bits. Addresses the call reads or writes through are translated
 * and checked first, and other pointers cross by way of Opaque and GuestAddress. A lambda returns
 * false before making its call if an argument cannot be served.
 */
#include "tests/emulated/served_imports.h"

#include "runtime/platform/system_api.h"
#include "tests/emulated/shipped_pe32.h"

namespace emulated {

namespace {

using Arguments = const uint32_t*;

// Handles are numbers to the program: INVALID_HANDLE_VALUE is all bits set at either
// width.
SystemHandle HandleOf(uint32_t value) {
  // The value is widened with its sign: 0xFFFFFFFF becomes -1 and then all 64 bits set, equal to
  // INVALID_HANDLE_VALUE. Widened without the sign it would be 0x00000000FFFFFFFF, and comparisons
  // with that constant would fail on a 64-bit host.
  return reinterpret_cast<SystemHandle>(static_cast<intptr_t>(static_cast<int32_t>(value)));
}
// Keeps the low 32 bits, which undoes HandleOf: a handle that is all bits set comes back as
// 0xFFFFFFFF.
uint32_t Number(const void* handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

// A pointer argument that the call reads or writes `size` bytes through; null stays null.
template <typename T>
T* Through(ShippedPe32& program, uint32_t address, uint32_t size, bool writable,
           const std::string& what, bool& ok) {
  // Null leaves `ok` as it was, so a call that cannot do without the pointer has to test for null
  // itself, as ReadFile does for its count.
  if (address == 0) return nullptr;
  void* host = program.GuestBytes(address, size, writable, what);
  // `ok` is only ever turned from true to false here, so one flag can gather several arguments and
  // be tested once before the call.
  ok = ok && host != nullptr;
  return static_cast<T*>(host);
}

// Unlike Through, this treats null as a problem of the run, for functions whose string must be
// there.
const char* StringArgument(ShippedPe32& program, uint32_t address, const std::string& what,
                           bool& ok) {
  if (address == 0) {
    program.Problem(what + " is null");
    ok = false;
    return nullptr;
  }
  const char* text = program.GuestString(address, what);
  ok = ok && text != nullptr;
  return text;
}

// clang-format off
const ServedImport kImports[] = {
    {"CreateFileA", 7, true, [](ShippedPe32& p, Arguments a, uint32_t& result) {
       bool ok = true;
       const char* name = StringArgument(p, a[0], "CreateFileA's file name", ok);
       if (!ok) return false;
       result = Number(CreateFileA(name, a[1], a[2], p.Opaque(a[3]), a[4], a[5], HandleOf(a[6])));
       return true;
     }},
    {"GetFileType", 1, true, [](ShippedPe32&, Arguments a, uint32_t& result) {
       result = GetFileType(HandleOf(a[0]));
       return true;
     }},
    {"SetFilePointer", 4, true, [](ShippedPe32& p, Arguments a, uint32_t& result) {
       bool ok = true;
       // The high part is optional: a null address passes on as a null pointer and the call still
       // goes ahead.
       int32_t* high = Through<int32_t>(p, a[2], 4, true, "SetFilePointer's high part", ok);
       if (!ok) return false;
       // The distance is signed, so the word 0xFFFFFFF0 moves the pointer back by 16.
       result = SetFilePointer(HandleOf(a[0]), static_cast<int32_t>(a[1]), high, a[3]);
       return true;
     }},
    {"ReadFile", 5, true, [](ShippedPe32& p, Arguments a, uint32_t& result) {
       bool ok = true;
       // The whole length asked for must be writable, even if the file turns out to hold fewer
       // bytes.
       void* buffer = Through<void>(p, a[1], a[2], true, "ReadFile's buffer", ok);
       uint32_t* count = Through<uint32_t>(p, a[3], 4, true, "ReadFile's count", ok);
       // The program reads synchronously, so it always asks for the count.
       if (ok && count == nullptr) {
         p.Problem("ReadFile without a place for the count of bytes read");
         ok = false;
       }
       // 20 bytes is the structure's size for a 32-bit program; a 64-bit host's own is larger, so
       // sizeof would give the wrong length here.
       void* overlapped = Through<void>(p, a[4], 20, true, "ReadFile's overlapped structure", ok);
       if (!ok) return false;
       result = static_cast<uint32_t>(ReadFile(HandleOf(a[0]), buffer, a[2], count, overlapped));
       return true;
     }},
    {"CloseHandle", 1, true, [](ShippedPe32&, Arguments a, uint32_t& result) {
       result = static_cast<uint32_t>(CloseHandle(HandleOf(a[0])));
       return true;
     }},
    {"SetErrorMode", 1, true, [](ShippedPe32&, Arguments a, uint32_t& result) {
       result = SetErrorMode(a[0]);
       return true;
     }},
    {"SetLastError", 1, false, [](ShippedPe32&, Arguments a, uint32_t&) {
       SetLastError(win32::ErrorCode{a[0]});
       return true;
     }},
    {"GetLastError", 0, true, [](ShippedPe32&, Arguments, uint32_t& result) {
       result = static_cast<uint32_t>(GetLastError());
       return true;
     }},
    // The system keeps the command line for the life of the process.
    {"GetCommandLineA", 0, true, [](ShippedPe32& p, Arguments, uint32_t& result) {
       // The string is copied to an address the program can read; 0 means it could not be placed,
       // and the call counts as not served.
       result = p.PlaceString(GetCommandLineA(), "the command line");
       return result != 0;
     }},
    // The end: the caller stops the program once the call is recorded.
    {"ExitProcess", 1, false, [](ShippedPe32&, Arguments a, uint32_t&) {
       scripted::Os().RecordExit(a[0]);
       return true;
     }},
    {"TlsAlloc", 0, true, [](ShippedPe32&, Arguments, uint32_t& result) {
       result = TlsAlloc();
       return true;
     }},
    {"TlsGetValue", 1, true, [](ShippedPe32& p, Arguments a, uint32_t& result) {
       // TlsSetValue stores what Opaque made of the program's word, so the value has to go back
       // through GuestAddress.
       result = p.GuestAddress(TlsGetValue(a[0]), "TlsGetValue's value");
       return true;
     }},
    {"TlsSetValue", 2, true, [](ShippedPe32& p, Arguments a, uint32_t& result) {
       result = static_cast<uint32_t>(TlsSetValue(a[0], p.Opaque(a[1])));
       return true;
     }},
    {"TlsFree", 1, true, [](ShippedPe32&, Arguments a, uint32_t& result) {
       result = static_cast<uint32_t>(TlsFree(a[0]));
       return true;
     }},
    {"GlobalAlloc", 2, true, [](ShippedPe32& p, Arguments a, uint32_t& result) {
       result = p.GuestAddress(GlobalAlloc(a[0], a[1]), "GlobalAlloc's block");
       return true;
     }},
    {"GlobalFree", 1, true, [](ShippedPe32& p, Arguments a, uint32_t& result) {
       // GlobalFree returns a handle, not a BOOL: null on success, the same handle on failure.
       // That is why its result is translated as an address.
       result = p.GuestAddress(GlobalFree(p.Opaque(a[0])), "GlobalFree's result");
       return true;
     }},
    {"Sleep", 1, false, [](ShippedPe32&, Arguments a, uint32_t&) {
       Sleep(a[0]);
       return true;
     }},
    {"MessageBoxA", 4, true, [](ShippedPe32& p, Arguments a, uint32_t& result) {
       bool ok = true;
       const char* text = StringArgument(p, a[1], "MessageBoxA's text", ok);
       const char* caption = StringArgument(p, a[2], "MessageBoxA's caption", ok);
       if (!ok) return false;
       result = static_cast<uint32_t>(MessageBoxA(p.Opaque(a[0]), text, caption, a[3]));
       return true;
     }},
    {"CoInitialize", 1, true, [](ShippedPe32& p, Arguments a, uint32_t& result) {
       result = static_cast<uint32_t>(CoInitialize(p.Opaque(a[0])));
       return true;
     }},
    {"CoUninitialize", 0, false, [](ShippedPe32&, Arguments, uint32_t&) {
       CoUninitialize();
       return true;
     }},
    {"SysAllocStringByteLen", 2, true, [](ShippedPe32& p, Arguments a, uint32_t& result) {
       bool ok = true;
       // A null source is allowed: the function then makes a string of that length without filling
       // it in.
       const char* source = Through<const char>(p, a[0], a[1], false,
                                                "SysAllocStringByteLen's source", ok);
       if (!ok) return false;
       result = p.GuestAddress(SysAllocStringByteLen(source, a[1]), "a string");
       return true;
     }},
    {"SysFreeString", 1, false, [](ShippedPe32& p, Arguments a, uint32_t&) {
       SysFreeString(static_cast<char*>(p.Opaque(a[0])));
       return true;
     }},
};
// clang-format on

}  // namespace

// Compares names exactly, case included. The pointer refers to the constant table, so the caller
// may keep it and must not free it.
const ServedImport* FindServedImport(const std::string& name) {
  for (const ServedImport& import : kImports) {
    if (name == import.name) return &import;
  }
  return nullptr;
}

}  // namespace emulated
