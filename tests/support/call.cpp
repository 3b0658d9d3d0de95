/*
 * Builds a call argument by argument, compares it with another by value, writes it as text and
 * reads such text back. Writing goes by the kind each argument carries; reading goes by a table
 * that gives each function its name and the forms of its arguments, because the text alone does
 * not say whether a number is meant as signed or not. The two directions must agree, or a call
 * written by hand would not equal the same call built in code. Strings share one buffer inside the
 * call, and arguments refer to them by offset and length.
 */
#include "tests/support/call.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "tests/support/printable.h"

namespace {

// What each argument of a function can be, for reading a written call back.
enum class Form : uint8_t {
  kPointer,   // null, hN, memN, memN+k or ptr
  kNumber,    // decimal
  kSigned,    // decimal, perhaps negative
  kHex,       // 0x and hex digits
  kString,    // "bytes" or null
  kHighPart,  // &N, &? or null
  kSlot,      // slotN or "slot 0xN never allocated"
};

// One row for each function, found by using the enumerator as index. A new function needs its row
// at the same place, since NameOf, FunctionNamed and the reading constructor all rely on that
// order.
struct Signature {
  const char* name;
  std::vector<Form> forms;
};

using F = Form;
// In the order of Function.
const Signature kSignatures[kFunctionCount] = {
    {"CreateFileA",
     {F::kString, F::kHex, F::kNumber, F::kPointer, F::kNumber, F::kHex, F::kPointer}},
    {"GetFileType", {F::kPointer}},
    {"SetFilePointer", {F::kPointer, F::kSigned, F::kHighPart, F::kNumber}},
    {"ReadFile", {F::kPointer, F::kPointer, F::kNumber, F::kPointer, F::kPointer}},
    {"CloseHandle", {F::kPointer}},
    {"SetErrorMode", {F::kHex}},
    {"SetLastError", {F::kNumber}},
    {"GetLastError", {}},
    {"GetCommandLineA", {}},
    {"ExitProcess", {F::kNumber}},
    {"TlsAlloc", {}},
    {"TlsGetValue", {F::kSlot}},
    {"TlsSetValue", {F::kSlot, F::kPointer}},
    {"TlsFree", {F::kSlot}},
    {"GlobalAlloc", {F::kHex, F::kNumber}},
    {"GlobalFree", {F::kPointer}},
    {"Sleep", {F::kNumber}},
    {"MessageBoxA", {F::kPointer, F::kString, F::kString, F::kNumber}},
    {"CoInitialize", {F::kPointer}},
    {"CoUninitialize", {}},
    {"SysAllocStringByteLen", {F::kPointer, F::kNumber}},
    {"SysFreeString", {F::kPointer}},
};

// Begins with a blank, which belongs to it. Its sizeof counts the closing NUL too, hence the "- 1"
// wherever its length is needed.
constexpr char kUnallocatedSlotEnd[] = " never allocated";

// substr cuts to what is there, so a text shorter than `start` compares unequal instead of
// throwing.
bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// Digits only, as a trace writes them; false for anything else.
bool Digits(std::string_view text, int base, uint64_t& value) {
  // Twenty digits is the length of the largest 64-bit number in decimal, 18446744073709551615.
  if (text.empty() || text.size() > 20) return false;
  std::string digits(text);
  char* end = nullptr;
  value = std::strtoull(digits.c_str(), &end, base);
  // strtoull would also take leading blanks, a sign or a 0x prefix; this check of every character
  // refuses them, so callers must cut off "-" and "0x" first.
  for (char c : digits) {
    bool digit =
        base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : c >= '0' && c <= '9';
    if (!digit) return false;
  }
  return end == digits.c_str() + digits.size();
}

// The argument of `form` written as `text`; false for text that is no such argument.
bool ReadArgument(Form form, std::string_view text, Argument& argument) {
  uint64_t value = 0;
  // "null" is the same text for three forms and gives the same argument for each. For a number or
  // a slot it is an error, which the branches below find.
  if (text == "null" &&
      (form == Form::kPointer || form == Form::kString || form == Form::kHighPart)) {
    argument = Argument::Null();
    return true;
  }
  switch (form) {
    case Form::kPointer: {
      if (text == "ptr") {
        argument = Argument::Pointer();
        return true;
      }
      if (StartsWith(text, "h")) {
        if (!Digits(text.substr(1), 10, value)) return false;
        argument = Argument::Handle(static_cast<int>(value));
        return true;
      }
      if (!StartsWith(text, "mem")) return false;
      // For "mem3+48" the rest is "3+48": the serial is 3 and the offset 48. Without a plus sign,
      // `plus` is npos, the whole rest is the serial and the offset stays 0. "mem3+" is refused,
      // as an offset must have digits.
      std::string_view rest = text.substr(3);
      size_t plus = rest.find('+');
      uint64_t into = 0;
      if (plus != std::string_view::npos && !Digits(rest.substr(plus + 1), 10, into)) return false;
      if (!Digits(rest.substr(0, plus), 10, value)) return false;
      argument = Argument::Storage(static_cast<int>(value), into);
      return true;
    }
    case Form::kNumber:
      if (!Digits(text, 10, value)) return false;
      argument = Argument::Number(value);
      return true;
    case Form::kSigned: {
      // The sign is taken off first because Digits refuses it: "-1" is read as 1 and then negated.
      bool negative = StartsWith(text, "-");
      if (!Digits(text.substr(negative ? 1 : 0), 10, value)) return false;
      argument =
          Argument::Signed(negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value));
      return true;
    }
    case Form::kHex:
      if (!StartsWith(text, "0x") || !Digits(text.substr(2), 16, value)) return false;
      argument = Argument::Hex(value);
      return true;
    case Form::kHighPart: {
      if (text == "&?") {
        argument = Argument::UnreadableHighPart();
        return true;
      }
      if (!StartsWith(text, "&")) return false;
      // The part after "&" is read as a signed number by the same function, so "&-1" gives a high
      // part of -1.
      Argument high;
      if (!ReadArgument(Form::kSigned, text.substr(1), high)) return false;
      argument = Argument::HighPart(static_cast<int32_t>(high.value));
      return true;
    }
    case Form::kSlot:
      // The size test comes before the substr that counts from the end, which would otherwise
      // start before the text. In "slot 0x3 never allocated", 24 characters less 7 in front and 16
      // behind leave one digit, 3.
      if (StartsWith(text, "slot 0x") && text.size() > sizeof kUnallocatedSlotEnd - 1 &&
          text.substr(text.size() - (sizeof kUnallocatedSlotEnd - 1)) == kUnallocatedSlotEnd) {
        std::string_view digits =
            text.substr(7, text.size() - 7 - (sizeof kUnallocatedSlotEnd - 1));
        if (!Digits(digits, 16, value)) return false;
        argument = Argument::UnallocatedSlot(static_cast<uint32_t>(value));
        return true;
      }
      if (!StartsWith(text, "slot") || !Digits(text.substr(4), 10, value)) return false;
      argument = Argument::Slot(static_cast<int>(value));
      return true;
    case Form::kString: return false;  // the caller reads strings
  }
  return false;
}

// The format must hold exactly one conversion for an unsigned long long. The longest written here,
// "slot" and 20 digits, takes 25 bytes with its NUL, so 32 are enough.
void Append(std::string& text, const char* format, uint64_t value) {
  char number[32];
  std::snprintf(number, sizeof number, format, static_cast<unsigned long long>(value));
  text += number;
}

}  // namespace

const char* NameOf(Function function) {
  const size_t at = static_cast<size_t>(function);
  return at < kFunctionCount ? kSignatures[at].name : "(no function)";
}

// The name must match exactly, case included. The row's index is turned back into the enumerator.
std::optional<Function> FunctionNamed(std::string_view name) {
  for (size_t at = 0; at < kFunctionCount; ++at) {
    if (name == kSignatures[at].name) return static_cast<Function>(at);
  }
  return std::nullopt;
}

Call::Call(std::string_view written) : function_(Function::kCreateFileA), written_(false) {
  // The call starts as not written, with the whole text kept for messages. Each early return below
  // leaves it so, and only the last statement makes it a real call.
  strings_ = std::string(written);
  const size_t open = written.find('(');
  if (open == std::string_view::npos || written.empty() || written.back() != ')') return;
  const std::optional<Function> function = FunctionNamed(written.substr(0, open));
  if (!function) return;
  // The arguments are gathered in a separate call, so text that goes wrong halfway leaves no
  // half-read arguments in this one.
  Call read(*function);
  const std::vector<Form>& forms = kSignatures[static_cast<size_t>(*function)].forms;
  // The text between the parentheses: for "Sleep(10)", open is 5 and the size 9, so the 2
  // characters from 6 are taken.
  std::string_view rest = written.substr(open + 1, written.size() - open - 2);
  for (size_t i = 0; i < forms.size(); ++i) {
    const bool last = i + 1 == forms.size();
    if (i > 0) {
      if (!StartsWith(rest, ", ")) return;
      rest.remove_prefix(2);
    }
    if (forms[i] == Form::kString && StartsWith(rest, "\"")) {
      // A string runs to the first quotation mark that a comma follows, or for the last
      // argument to the end: a string written by hand holds no such pair.
      const size_t close = last ? rest.size() - 1 : rest.find("\", ", 1);
      // A close of 0 means a lone quotation mark that would be both the opening and the closing
      // one. In `"a.txt", 0x1` the close is at 6 and the five bytes before it are the string.
      if (close == std::string_view::npos || close == 0 || rest[close] != '"') return;
      read.WithString(rest.substr(1, close - 1));
      rest.remove_prefix(close + 1);
      continue;
    }
    size_t end = last ? rest.size() : rest.find(", ");
    // The slot never allocated is written with blanks of its own.
    if (forms[i] == Form::kSlot && StartsWith(rest, "slot 0x")) {
      end = rest.find(kUnallocatedSlotEnd);
      if (end != std::string_view::npos) end += sizeof kUnallocatedSlotEnd - 1;
    }
    if (end == std::string_view::npos) return;
    Argument argument;
    if (!ReadArgument(forms[i], rest.substr(0, end), argument)) return;
    read.With(argument);
    rest.remove_prefix(end);
  }
  // Catches arguments given to a function that takes none, as in "GetLastError(1)", where the loop
  // never runs and "1" is left over.
  if (!rest.empty()) return;
  *this = std::move(read);
}

Call& Call::With(Argument argument) & {
  // The array has a fixed size, so an argument past the seventh is dropped and the count stays at
  // 7.
  if (count_ < kMostArguments) arguments_[count_++] = argument;
  return *this;
}

Call& Call::WithString(std::string_view bytes) & {
  // The offset is the buffer's size before the bytes are added: "abc" and then "de" get offsets 0
  // and 3 and lengths 3 and 2. Offsets, unlike pointers, stay right when the call is copied or
  // moved.
  Argument argument{Argument::Kind::kString, static_cast<uint32_t>(strings_.size()), bytes.size()};
  strings_.append(bytes.data(), bytes.size());
  return With(argument);
}

// The argument must come from this same call, since its offset means nothing in another's buffer.
// The view lasts only while the call lives and its strings are unchanged.
std::string_view Call::StringOf(const Argument& argument) const {
  if (argument.kind != Argument::Kind::kString) return {};
  return std::string_view(strings_).substr(argument.offset, static_cast<size_t>(argument.value));
}

std::string Call::Text() const {
  if (!written_) return "(not a call: " + strings_ + ")";
  std::string text = NameOf(function_);
  text += '(';
  for (size_t i = 0; i < count_; ++i) {
    if (i > 0) text += ", ";
    const Argument& a = arguments_[i];
    switch (a.kind) {
      case Argument::Kind::kNumber: Append(text, "%llu", a.value); break;
      // Signed values are stored as unsigned 64-bit ones; the cast back makes -1 print as "-1" and
      // not as 18446744073709551615.
      case Argument::Kind::kSigned: text += std::to_string(static_cast<int64_t>(a.value)); break;
      case Argument::Kind::kHex: Append(text, "0x%llx", a.value); break;
      case Argument::Kind::kNull: text += "null"; break;
      case Argument::Kind::kHandle: Append(text, "h%llu", a.value); break;
      case Argument::Kind::kStorage:
        Append(text, "mem%llu", a.value);
        // An offset of 0 is left out, so the start of a block reads as "mem3" and not "mem3+0".
        if (a.offset != 0) Append(text, "+%llu", a.offset);
        break;
      case Argument::Kind::kPointer: text += "ptr"; break;
      case Argument::Kind::kSlot: Append(text, "slot%llu", a.value); break;
      case Argument::Kind::kUnallocatedSlot:
        Append(text, "slot 0x%llx", a.value);
        text += kUnallocatedSlotEnd;
        break;
      case Argument::Kind::kString:
        text += '"';
        text += StringOf(a);
        text += '"';
        break;
      case Argument::Kind::kHighPart:
        text += '&';
        text += std::to_string(static_cast<int64_t>(a.value));
        break;
      case Argument::Kind::kUnreadableHighPart: text += "&?"; break;
    }
  }
  return text + ')';
}

bool operator==(const Call& a, const Call& b) {
  // Text that was no call equals nothing, not even itself, so a misspelt call in a test cannot
  // match by chance.
  if (!a.written_ || !b.written_) return false;
  if (a.function_ != b.function_ || a.count_ != b.count_) return false;
  for (size_t i = 0; i < a.count_; ++i) {
    const Argument& x = a.arguments_[i];
    const Argument& y = b.arguments_[i];
    // The kind counts as well as the value: a plain 128 and a hexadecimal 0x80 are different
    // arguments.
    if (x.kind != y.kind) return false;
    if (x.kind == Argument::Kind::kString) {
      // Strings are compared by their bytes, since offset and length say only where they lie. For
      // other kinds the offset matters, as it tells mem3 from mem3+8.
      if (a.StringOf(x) != b.StringOf(y)) return false;
    } else if (x.value != y.value || x.offset != y.offset) {
      return false;
    }
  }
  return true;
}

// Text leaves the strings' bytes as they are; they are escaped only here, for printing.
std::string Shown(const Call& call) { return Printable(call.Text()); }

std::ostream& operator<<(std::ostream& out, const Call& call) { return out << Shown(call); }

void PrintTo(const Call& call, std::ostream* out) { *out << Shown(call); }
