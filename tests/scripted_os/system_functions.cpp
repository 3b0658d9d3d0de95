// The functions of the program's system interface over the scripted system: each records
// its call (ScriptedOs::Enter) and then does the system's work, or the failure injected
// into it. The system's bookkeeping is scripted_os.cpp's; its files and the rules of
// opening them file_system.cpp's.
#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "runtime/platform/system_api.h"
#include "tests/scripted_os/file_system.h"
#include "tests/scripted_os/scripted_os.h"

// What the scripted system needs of the system's constants beyond the program's own.
namespace win32 {
namespace {
constexpr uint32_t kInvalidSetFilePointer = 0xFFFFFFFFu;  // INVALID_SET_FILE_POINTER
// The cast turns the set top bit into the sign, so the value is negative, which is how a caller of
// CoInitialize tells failure from success.
constexpr int32_t kUnspecifiedFailure = static_cast<int32_t>(0x80004005u);  // E_FAIL
}  // namespace
}  // namespace win32

using scripted::FileKind;
using scripted::Os;

namespace {

// The system's own open of an existing file.
SystemHandle OpenExisting(const char* fileName, uint32_t access, uint32_t shareMode,
                          uint32_t disposition) {
  scripted::ScriptedOs& system = Os();
  // Opening what exists is the one disposition played here. Any other is refused before a file is
  // looked up, so a call that would create or truncate never changes the scripted files.
  if (disposition != win32::kOpenExisting) {
    system.SetLastErrorValue(win32::kErrorInvalidParameter);
    return win32::InvalidHandle();
  }
  // The files and the handles already held on them are both passed in, since an open can be
  // refused for either: no such file, or an access or sharing that an earlier holder rules out.
  const scripted::Opening opening =
      scripted::OpenExisting(system.Files(), system.Holders(), fileName, access, shareMode);
  if (opening.lastError != win32::kErrorSuccess) {
    system.SetLastErrorValue(opening.lastError);
    return win32::InvalidHandle();
  }
  // The handle is made only once the open has been granted, so a refused open uses up no serial.
  // Being marked as the program's own, it is one a trace can number from h1 up, where h0 stands
  // for a handle the program did not open.
  return system.NewHandle(fileName, access, shareMode, /*ours=*/true);
}

// Does the work of ReadFile once no failure has been injected. The count is zeroed before any
// check, so every early return leaves 0 there; bytesRead must therefore point to storage.
int32_t ReadBytes(SystemHandle file, void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) {
  scripted::ScriptedOs& system = Os();
  *bytesRead = 0;
  scripted::Handle* handle = system.HandleFor(file);
  if (handle == nullptr) {
    system.SetLastErrorValue(win32::kErrorInvalidHandle);
    return 0;
  }
  // Having a handle is not enough: it must have been opened with read access, or the read is
  // denied and the position stays where it was.
  if ((handle->access & win32::kGenericRead) == 0) {
    system.SetLastErrorValue(win32::kErrorAccessDenied);
    return 0;
  }
  // The handle keeps a name, not the file itself, and at() throws for a name not in the table. The
  // file of an open handle must therefore stay among the system's files.
  const scripted::File& source = system.Files().at(handle->name);
  uint64_t size = source.bytes.size();
  // Counts each read that gets this far, those at the end of the file too. The old count, from 0,
  // picks the load below.
  const size_t read = handle->reads++;
  // The comparison is "at or past", because SetFilePointer can set a position beyond the end.
  // Without it the subtraction below would wrap round to a huge length.
  if (handle->position >= size) {
    // What the end looks like depends on the file. Where it has an error of its own, as a pipe
    // whose writer has gone, the read fails with it; otherwise the read succeeds with a count of
    // 0.
    const win32::ErrorCode endError = scripted::EndError(source);
    if (endError != win32::kErrorSuccess) {
      system.SetLastErrorValue(endError);
      return 0;
    }
    return 1;
  }
  uint64_t available = size - handle->position;
  // The loads cap successive reads and start again when used up. With loads of 100, 1 and 27,
  // reads 0 to 3 bring at most 100, 1, 27 and 100 bytes, however many were asked for.
  if (!source.loads.empty()) {
    available = std::min<uint64_t>(available, source.loads[read % source.loads.size()]);
  }
  // The comparison is made in 64 bits and only the smaller value is narrowed, so a long file
  // cannot lose its high bits. At position 256 of a 300-byte file, a read of 128 finds 44
  // available and brings 44.
  uint32_t count = available < bytesToRead ? static_cast<uint32_t>(available) : bytesToRead;
  std::memcpy(buffer, source.bytes.data() + handle->position, count);
  // The position moves by what was copied, not by what was asked, so after a short load the next
  // read goes on at the very next byte.
  handle->position += count;
  *bytesRead = count;
  return 1;
}

// The call's argument as a trace names it.
Argument Named(const void* pointer) { return Os().Name(pointer); }
Argument Number(uint64_t value) { return Argument::Number(value); }

// What an injected failure leaves.
void LeaveLastError(const InjectedFailure* failure) {
  // The injected value is a plain number and need not be an error the program has a name for. The
  // failure must not be null: callers test that first.
  Os().SetLastErrorValue(win32::ErrorCode{failure->lastError});
}
// An injection has two strengths. With `fails` set the function skips its work and returns its
// failure value; without it the work is done and the injection only alters what is left behind,
// such as the last error. Null means that nothing was injected into this call.
bool Fails(const InjectedFailure* failure) { return failure != nullptr && failure->fails; }

}  // namespace

extern "C" {

// Only the name, access, share mode and disposition decide the outcome. The security attributes,
// flags and template are recorded for the trace and have no effect on the open. Its seven
// arguments are the most that a Call holds.
SystemHandle CreateFileA(const char* fileName, uint32_t desiredAccess, uint32_t shareMode,
                         void* securityAttributes, uint32_t creationDisposition,
                         uint32_t flagsAndAttributes, SystemHandle templateFile) {
  // The call is recorded before any work is done, so a call that fails is in the trace as well,
  // and its arguments are named as they stood when the program made it.
  const InjectedFailure* injected = Os().Enter(Call(Function::kCreateFileA)
                                                   .WithString(fileName)
                                                   .With(Argument::Hex(desiredAccess))
                                                   .With(Number(shareMode))
                                                   .With(Named(securityAttributes))
                                                   .With(Number(creationDisposition))
                                                   .With(Argument::Hex(flagsAndAttributes))
                                                   .With(Named(templateFile)));
  if (Fails(injected)) {
    LeaveLastError(injected);
    return win32::InvalidHandle();
  }
  SystemHandle handle = OpenExisting(fileName, desiredAccess, shareMode, creationDisposition);
  // Set after the open, so that it replaces whatever error the open left. The program can thus get
  // a valid handle together with a last error that is not success.
  if (injected != nullptr) LeaveLastError(injected);
  return handle;
}

uint32_t GetFileType(SystemHandle file) {
  const InjectedFailure* injected = Os().Enter(Call(Function::kGetFileType).With(Named(file)));
  if (Fails(injected)) {
    LeaveLastError(injected);
    return 0;
  }
  scripted::Handle* handle = Os().HandleFor(file);
  // Stays 0 for a handle the system does not know, the same value an injected failure returns; the
  // last error tells the program why.
  uint32_t type = 0;
  if (handle == nullptr) {
    Os().SetLastErrorValue(win32::kErrorInvalidHandle);
  } else {
    switch (Os().Files().at(handle->name).kind) {
      case FileKind::kDisk: type = win32::kFileTypeDisk; break;
      case FileKind::kCharacterDevice: type = win32::kFileTypeChar; break;
      case FileKind::kPipe: type = win32::kFileTypePipe; break;
      // A directory reports the type of a disk file, so the type alone does not let the program
      // tell the two apart.
      case FileKind::kDirectory: type = win32::kFileTypeDisk; break;
    }
  }
  if (injected != nullptr) LeaveLastError(injected);
  return type;
}

uint32_t SetFilePointer(SystemHandle file, int32_t distanceLow, int32_t* distanceHigh,
                        uint32_t moveMethod) {
  // The high part is recorded by the value it holds now, since a successful call overwrites it
  // further down.
  const InjectedFailure* injected = Os().Enter(
      Call(Function::kSetFilePointer)
          .With(Named(file))
          .With(Argument::Signed(distanceLow))
          .With(distanceHigh == nullptr ? Argument::Null() : Argument::HighPart(*distanceHigh))
          .With(Number(moveMethod)));
  if (Fails(injected)) {
    LeaveLastError(injected);
    return win32::kInvalidSetFilePointer;
  }
  scripted::Handle* handle = Os().HandleFor(file);
  // Only moves from the beginning of the file are played. The handle is looked at first, so an
  // unknown handle gives the invalid handle error whatever the method is.
  if (handle == nullptr || moveMethod != win32::kFileBegin) {
    Os().SetLastErrorValue(handle == nullptr ? win32::kErrorInvalidHandle
                                             : win32::kErrorInvalidParameter);
    return win32::kInvalidSetFilePointer;
  }
  // With a high part, the low one is taken as unsigned and the two are joined: high 1 and low 0x10
  // give 0x100000010. Without one, the distance is a signed 32-bit number and is widened with its
  // sign. The inner cast to uint32_t keeps a negative high part from spreading its sign before the
  // shift.
  uint64_t position = distanceHigh != nullptr
                          ? (static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                static_cast<uint32_t>(distanceLow)
                          : static_cast<uint64_t>(static_cast<int64_t>(distanceLow));
  // An injection that does not fail can make the move land elsewhere: a move to 128 with movedBy
  // -1 ends at 127. The program is told the true place, through both the result and the high part.
  if (injected != nullptr)
    position += static_cast<uint64_t>(static_cast<int64_t>(injected->movedBy));
  handle->position = position;
  if (distanceHigh != nullptr) *distanceHigh = static_cast<int32_t>(position >> 32);
  if (injected != nullptr) LeaveLastError(injected);
  return static_cast<uint32_t>(position);
}

int32_t ReadFile(SystemHandle file, void* buffer, uint32_t bytesToRead, uint32_t* bytesRead,
                 void* overlapped) {
  const InjectedFailure* injected = Os().Enter(Call(Function::kReadFile)
                                                   .With(Named(file))
                                                   .With(Named(buffer))
                                                   .With(Number(bytesToRead))
                                                   .With(Named(bytesRead))
                                                   .With(Named(overlapped)));
  // The program reads synchronously: an overlapped structure is refused, as the trace
  // shows.
  if (overlapped != nullptr) {
    *bytesRead = 0;
    Os().SetLastErrorValue(win32::kErrorInvalidParameter);
    return 0;
  }
  if (Fails(injected)) {
    *bytesRead = 0;
    LeaveLastError(injected);
    return 0;
  }
  // Reached with an injection only when that one does not fail. The bytes are then delivered as
  // usual, and the last error is set afterwards so that it outlasts the read.
  int32_t result = ReadBytes(file, buffer, bytesToRead, bytesRead);
  if (injected != nullptr) LeaveLastError(injected);
  return result;
}

int32_t CloseHandle(SystemHandle object) {
  const InjectedFailure* injected = Os().Enter(Call(Function::kCloseHandle).With(Named(object)));
  // Done before the injection is looked at, so the handle is gone on every path and a second close
  // of it finds nothing.
  bool closed = Os().CloseHandleValue(object);
  // An injected failure still closes the handle, as a close whose flush fails does.
  if (injected != nullptr) {
    // With an injection, the result follows from it alone and `closed` is not consulted.
    LeaveLastError(injected);
    return injected->fails ? 0 : 1;
  }
  if (!closed) Os().SetLastErrorValue(win32::kErrorInvalidHandle);
  return closed ? 1 : 0;
}

uint32_t SetErrorMode(uint32_t mode) {
  Os().Enter(Call(Function::kSetErrorMode).With(Argument::Hex(mode)));
  // Read before the new mode is stored, since the caller gets the old one back and may later
  // restore it.
  uint32_t previous = Os().ErrorMode();
  Os().SetErrorModeValue(mode);
  return previous;
}

void SetLastError(win32::ErrorCode errorCode) {
  Os().Enter(Call(Function::kSetLastError).With(Number(static_cast<uint32_t>(errorCode))));
  Os().SetLastErrorValue(errorCode);
}

win32::ErrorCode GetLastError() {
  Os().Enter(Call(Function::kGetLastError));
  return Os().LastError();
}

char* GetCommandLineA() {
  Os().Enter(Call(Function::kGetCommandLineA));
  return const_cast<char*>(Os().CommandLine());
}

void ExitProcess(uint32_t exitCode) {
  // The exit is noted through RecordExit rather than Enter, and this must come before the jump, as
  // nothing after it runs.
  Os().RecordExit(exitCode);
  // The program expects no return from this call, so control goes back to the setjmp that filled
  // processExit, where it yields 1. The function holding that setjmp must still be running, and
  // the jump runs no destructors on the way.
  longjmp(scripted::processExit, 1);
}

uint32_t TlsAlloc() {
  const InjectedFailure* injected = Os().Enter(Call(Function::kTlsAlloc));
  if (Fails(injected)) {
    LeaveLastError(injected);
    return win32::kTlsOutOfIndexes;
  }
  const uint32_t slot = Os().AllocateSlot();
  if (slot == win32::kTlsOutOfIndexes) Os().SetLastErrorValue(win32::kErrorNotEnoughMemory);
  return slot;
}

void* TlsGetValue(uint32_t slot) {
  const InjectedFailure* injected =
      Os().Enter(Call(Function::kTlsGetValue).With(Os().SlotName(slot)));
  if (Fails(injected)) {
    LeaveLastError(injected);
    return nullptr;
  }
  void** value = Os().SlotValue(slot);
  if (value == nullptr) {
    Os().SetLastErrorValue(win32::kErrorInvalidParameter);
    return nullptr;
  }
  // A slot may rightly hold null, which is also the failure value. Clearing the last error on
  // success lets the caller tell the two apart.
  Os().SetLastErrorValue(win32::kErrorSuccess);
  return *value;
}

int32_t TlsSetValue(uint32_t slot, void* value) {
  const InjectedFailure* injected =
      Os().Enter(Call(Function::kTlsSetValue).With(Os().SlotName(slot)).With(Named(value)));
  if (Fails(injected)) {
    LeaveLastError(injected);
    return 0;
  }
  void** held = Os().SlotValue(slot);
  if (held == nullptr) {
    Os().SetLastErrorValue(win32::kErrorInvalidParameter);
    return 0;
  }
  *held = value;
  return 1;
}

int32_t TlsFree(uint32_t slot) {
  const InjectedFailure* injected = Os().Enter(Call(Function::kTlsFree).With(Os().SlotName(slot)));
  if (Fails(injected)) {
    LeaveLastError(injected);
    return 0;
  }
  if (!Os().FreeSlot(slot)) {
    Os().SetLastErrorValue(win32::kErrorInvalidParameter);
    return 0;
  }
  return 1;
}

void* GlobalAlloc(uint32_t flags, size_t bytes) {
  const InjectedFailure* injected =
      Os().Enter(Call(Function::kGlobalAlloc).With(Argument::Hex(flags)).With(Number(bytes)));
  if (Fails(injected)) {
    LeaveLastError(injected);
    return nullptr;
  }
  // Asks for zeroed storage if any bit of kGlobalFixedZeroed is set in the flags. The block starts
  // at offset 0, with nothing before it, unlike the strings below.
  void* block = Os().Allocate(bytes, (flags & win32::kGlobalFixedZeroed) != 0, 0, bytes);
  if (block == nullptr) Os().SetLastErrorValue(win32::kErrorNotEnoughMemory);
  return block;
}

void* GlobalFree(void* memory) {
  const InjectedFailure* injected = Os().Enter(Call(Function::kGlobalFree).With(Named(memory)));
  if (Fails(injected)) {
    LeaveLastError(injected);
    return memory;
  }
  // Success is null and failure is the pointer itself, the reverse of most calls here. The
  // argument was named above, while the block was still held.
  return Os().Free(memory) ? nullptr : memory;
}

void Sleep(uint32_t milliseconds) { Os().Enter(Call(Function::kSleep).With(Number(milliseconds))); }

int32_t MessageBoxA(void* ownerWindow, const char* text, const char* caption, uint32_t style) {
  // The text is kept before the call is entered, so a box whose showing fails still leaves its
  // message for a test to look at.
  Os().AddMessage(text, caption);
  const InjectedFailure* injected = Os().Enter(Call(Function::kMessageBoxA)
                                                   .With(Named(ownerWindow))
                                                   .WithString(text)
                                                   .WithString(caption)
                                                   .With(Number(style)));
  if (Fails(injected)) return 0;
  return Os().MessageBoxResult();
}

int32_t CoInitialize(void* reserved) {
  const InjectedFailure* injected = Os().Enter(Call(Function::kCoInitialize).With(Named(reserved)));
  if (Fails(injected)) return win32::kUnspecifiedFailure;
  return 0;
}

void CoUninitialize() { Os().Enter(Call(Function::kCoUninitialize)); }

char* SysAllocStringByteLen(const char* source, uint32_t byteLength) {
  const InjectedFailure* injected = Os().Enter(
      Call(Function::kSysAllocStringByteLen).With(Named(source)).With(Number(byteLength)));
  if (Fails(injected)) return nullptr;
  // Refused before the size is worked out, so adding the two bytes below cannot wrap, even where
  // size_t has 32 bits.
  if (byteLength > 0x7FFFFFFFu) return nullptr;
  // Room for the allocator's own two-byte terminator, left unfilled like the rest, so
  // that the program must set every byte it relies on. The byte length goes before.
  char* string = Os().Allocate(size_t{byteLength} + 2, false, Os().StringOffset(), byteLength);
  if (string == nullptr) return nullptr;
  // A null source asks for a string of that length with its bytes unset. The copy goes by length
  // and not to a NUL, so zero bytes inside the source are kept.
  if (source != nullptr) std::memcpy(string, source, byteLength);
  // The length lies in the four bytes before the pointer the program gets, so StringOffset must
  // leave at least that much room. For 5 bytes, 7 are asked for and the number 5 is stored at
  // string - 4. memcpy is used because that place need not be aligned.
  std::memcpy(string - sizeof byteLength, &byteLength, sizeof byteLength);
  return string;
}

void SysFreeString(char* string) {
  Os().Enter(Call(Function::kSysFreeString).With(Named(string)));
  // Freeing null is allowed and does nothing, but the call is still recorded.
  if (string != nullptr) Os().Free(string);
}

}  // extern "C"
