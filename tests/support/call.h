// A call of one of the system functions firstline imports, as a value: the function, and
// each argument as what it stands for: a number, storage by the order the system handed it
// out, a handle by the order the program got it, a string's bytes... The three traces of a
// run build their calls so (the scripted system's, the model's and the check's under
// Wine) and every judge compares them as values. The text a trace is read as, "ReadFile(h1,
// mem3+48, 128, mem3+40, null)", is made only for a message, and read back only where a
// test writes calls by hand.
//
// The names: storage mem1, mem2... (memN+k for a pointer k bytes into it), handles h1,
// h2... (h0 for one the program did not open itself), thread-local slots slot1, slot2...
// each in the order it came; "slot 0x3 never allocated" for a slot index the program
// never got; ptr for a pointer to nothing the trace knows.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The functions firstline imports, each the same in every trace.
enum class Function : uint8_t {
  kCreateFileA,
  kGetFileType,
  kSetFilePointer,
  kReadFile,
  kCloseHandle,
  kSetErrorMode,
  kSetLastError,
  kGetLastError,
  kGetCommandLineA,
  kExitProcess,
  kTlsAlloc,
  kTlsGetValue,
  kTlsSetValue,
  kTlsFree,
  kGlobalAlloc,
  kGlobalFree,
  kSleep,
  kMessageBoxA,
  kCoInitialize,
  kCoUninitialize,
  kSysAllocStringByteLen,
  kSysFreeString,
};
inline constexpr size_t kFunctionCount = 22;
static_assert(static_cast<size_t>(Function::kSysFreeString) + 1 == kFunctionCount,
              "kFunctionCount counts the functions");

const char* NameOf(Function function);
// The function of that name; none for a name that is not one of them.
std::optional<Function> FunctionNamed(std::string_view name);

// One argument, as a trace names it.
struct Argument {
  enum class Kind : uint8_t {
    kNumber,              // 128
    kSigned,              // -1
    kHex,                 // 0x8001
    kNull,                // null
    kHandle,              // h1
    kStorage,             // mem3, mem3+48
    kPointer,             // ptr
    kSlot,                // slot1
    kUnallocatedSlot,     // slot 0x3 never allocated
    kString,              // "a.txt": bytes kept in the call
    kHighPart,            // &0: where a position's high part is, by the value it holds
    kUnreadableHighPart,  // &?
  };
  Kind kind = Kind::kNull;
  // kStorage: the bytes into the block; kString: where its bytes begin in the call.
  uint32_t offset = 0;
  // The number; the serial of a handle, block or slot; a slot's index; kString: its length.
  uint64_t value = 0;

  static Argument Number(uint64_t value) { return {Kind::kNumber, 0, value}; }
  static Argument Signed(int64_t value) { return {Kind::kSigned, 0, static_cast<uint64_t>(value)}; }
  static Argument Hex(uint64_t value) { return {Kind::kHex, 0, value}; }
  static Argument Null() { return {Kind::kNull, 0, 0}; }
  static Argument Handle(int serial) { return {Kind::kHandle, 0, static_cast<uint64_t>(serial)}; }
  static Argument Storage(int serial, uint64_t into = 0) {
    return {Kind::kStorage, static_cast<uint32_t>(into), static_cast<uint64_t>(serial)};
  }
  static Argument Pointer() { return {Kind::kPointer, 0, 0}; }
  static Argument Slot(int serial) { return {Kind::kSlot, 0, static_cast<uint64_t>(serial)}; }
  static Argument UnallocatedSlot(uint32_t index) { return {Kind::kUnallocatedSlot, 0, index}; }
  static Argument HighPart(int32_t value) {
    return {Kind::kHighPart, 0, static_cast<uint64_t>(static_cast<int64_t>(value))};
  }
  static Argument UnreadableHighPart() { return {Kind::kUnreadableHighPart, 0, 0}; }

  int serial() const { return static_cast<int>(value); }
};

class Call {
 public:
  static constexpr size_t kMostArguments = 7;

  explicit Call(Function function) : function_(function) {}
  // A call written as a trace writes it, read back by the arguments its function takes:
  // for the tests that write calls by hand. Text that is no such call gives a call equal
  // to no other, which a message shows as what was written.
  // NOLINTNEXTLINE(google-explicit-constructor): tests write calls so
  Call(std::string_view written);
  // NOLINTNEXTLINE(google-explicit-constructor)
  Call(const char* written) : Call(std::string_view(written)) {}
  // NOLINTNEXTLINE(google-explicit-constructor)
  Call(const std::string& written) : Call(std::string_view(written)) {}

  // The arguments in order; a string's bytes are kept in the call.
  Call& With(Argument argument) &;
  Call& WithString(std::string_view bytes) &;
  Call&& With(Argument argument) && { return std::move(With(argument)); }
  Call&& WithString(std::string_view bytes) && { return std::move(WithString(bytes)); }

  Function function() const { return function_; }
  size_t argumentCount() const { return count_; }
  const Argument& argument(size_t at) const { return arguments_[at]; }
  std::string_view StringOf(const Argument& argument) const;

  // The call as a trace is read: "ReadFile(h1, mem3+48, 128, mem3+40, null)", its strings'
  // bytes as they are.
  std::string Text() const;

  friend bool operator==(const Call& a, const Call& b);
  friend bool operator!=(const Call& a, const Call& b) { return !(a == b); }

 private:
  Function function_;
  uint8_t count_ = 0;
  bool written_ = true;  // false: text that was not a call, kept in strings_
  std::array<Argument, kMostArguments> arguments_ = {};
  std::string strings_;
};

// For messages: the call's text with every byte that is not printable ASCII escaped.
std::string Shown(const Call& call);
std::ostream& operator<<(std::ostream& out, const Call& call);
// GoogleTest's printer, found beside the type.
void PrintTo(const Call& call, std::ostream* out);

// A block of storage as the traces name it: memN, of the bytes its call asked for.
struct HeldBlock {
  int serial = 0;
  uint64_t bytes = 0;
  friend bool operator==(const HeldBlock& a, const HeldBlock& b) {
    return a.serial == b.serial && a.bytes == b.bytes;
  }
};

// The state of the program while a call ran: the run-time's three lock words, the error
// mode, the x87 control word and how many channels the run-time's list held. The scripted
// system sees it at every call; the check under Wine cannot.
struct CallState {
  int32_t gateLock = 0;
  int32_t channelListLock = 0;
  int32_t openLock = 0;
  uint32_t errorMode = 0;
  uint16_t fpuControlWord = 0;
  int channelsListed = 0;
};
