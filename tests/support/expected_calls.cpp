#include "tests/support/expected_calls.h"

#include <cstdio>
#include <map>

#include "tests/support/printable.h"

namespace {

constexpr uint32_t kNameLimit = 255;
constexpr uint32_t kRecordLength = 128;
constexpr uint32_t kChunkBytes = 256;
constexpr uint32_t kLargestSegment = 1u << 20;
constexpr uint32_t kThreadRecordBytes = 84;
constexpr uint32_t kStartupFailure = 255;
constexpr char kCarriageReturn = 0x0D;
constexpr char kLineFeed = 0x0A;
constexpr char kEndOfFileMark = 0x1A;

// The system's last errors the model gives meaning to.
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kInvalidName = 123;
constexpr uint32_t kHandleEof = 38;
constexpr uint32_t kBrokenPipe = 109;
constexpr uint32_t kDiskFull = 112;

using Calls = std::vector<std::string>;

// The run-time's number for a last error, by the gate's table: a code of its own below
// 40, the two disk-full codes together, every other code alike.
ErrorNumber GateNumber(uint32_t lastError) {
  static const uint8_t kTable[40] = {0,  75, 53, 76, 67, 70, 51, 241, 7,  241, 241, 51, 51, 51,
                                     7,  68, 75, 74, 53, 70, 68, 71,  51, 72,  51,  72, 72, 72,
                                     72, 72, 72, 72, 70, 70, 72, 75,  70, 75,  62,  61};
  if (lastError < 40) return ErrorNumber{kTable[lastError]};
  return lastError == kDiskFull ? ErrorNumber{61} : ErrorNumber{75};
}

// The calls as the run makes them, each counted per function so that injected failures
// find theirs.
class Script {
 public:
  Script(const RunLayout& layout, const std::vector<InjectedFailure>& failures) : layout_(layout) {
    for (const InjectedFailure& failure : failures) {
      failures_[failure.function][failure.nth] = {failure, false};
    }
  }

  // Adds a call; gives the failure injected into it, if any.
  const InjectedFailure* Add(const std::string& function, const std::string& call) {
    calls_.push_back(call);
    int nth = ++counts_[function];
    auto forFunction = failures_.find(function);
    if (forFunction == failures_.end()) return nullptr;
    auto forCall = forFunction->second.find(nth);
    if (forCall == forFunction->second.end()) return nullptr;
    forCall->second.second = true;
    return &forCall->second.first;
  }

  // A file-system call inside the gate: error boxes off and the last error cleared
  // before it, the last error read and the error mode put back after it.
  const InjectedFailure* Gated(const std::string& function, const std::string& call) {
    Add("SetErrorMode", "SetErrorMode(0x8001)");
    Add("SetLastError", "SetLastError(0)");
    const InjectedFailure* failure = Add(function, call);
    Add("GetLastError", "GetLastError()");
    Add("SetErrorMode", "SetErrorMode(" + Hex(layout_.errorModeBefore) + ")");
    return failure;
  }

  // The name of the storage an allocation gave, or an empty one when it failed.
  std::string Allocate(uint32_t bytes) {
    const InjectedFailure* failure =
        Add("SysAllocStringByteLen", "SysAllocStringByteLen(null, " + std::to_string(bytes) + ")");
    if (failure != nullptr && failure->fails) return "";
    return NextStorage();
  }
  void Free(const std::string& storage) { Add("SysFreeString", "SysFreeString(" + storage + ")"); }
  std::string NextStorage() { return "mem" + std::to_string(++storage_); }

  const RunLayout& layout() const { return layout_; }
  Calls Take() { return std::move(calls_); }
  std::vector<InjectedFailure> Unreached() const {
    std::vector<InjectedFailure> unreached;
    for (const auto& [function, calls] : failures_) {
      for (const auto& [nth, failure] : calls) {
        if (!failure.second) unreached.push_back(failure.first);
      }
    }
    return unreached;
  }

 private:
  RunLayout layout_;
  int storage_ = 0;
  Calls calls_;
  std::map<std::string, int> counts_;
  std::map<std::string, std::map<int, std::pair<InjectedFailure, bool>>> failures_;
};

// What a call leaves as the thread's last error: `own`, what the system itself leaves,
// unless a failure was injected, which leaves its own (after the work, when it lets the
// call do its work).
uint32_t LastErrorAfter(const InjectedFailure* failure, uint32_t own) {
  return failure != nullptr ? failure->lastError : own;
}
bool Fails(const InjectedFailure* failure) { return failure != nullptr && failure->fails; }

std::string EffectiveName(const std::string& tail) { return tail.substr(0, kNameLimit); }

bool Refused(const std::string& name) {
  return name.empty() || name.find_first_of("*?") != std::string::npos;
}

// The line's bytes, growing as the reader stores them: into its own 256-byte chunk
// first, then into segments it allocates when the room is gone, each as large as the
// line so far, up to a cap. This is the reader's way, not the rules' letter (a new Text
// of exactly the line's length each time the chunk is full): the model follows the code
// here, so that a long line's allocations are the program's.
class LineStore {
 public:
  explicit LineStore(Script& script) : script_(script) {}

  // False when the store needed a segment and the allocator gave none.
  bool Store(char byte) {
    if (line_.size() == capacity_) {
      uint32_t grown = capacity_ < kLargestSegment ? capacity_ : kLargestSegment;
      std::string segment = script_.Allocate(script_.layout().segmentHeaderBytes + grown);
      if (segment.empty()) return false;
      segments_.push_back(segment);
      capacity_ += grown;
    }
    line_ += byte;
    return true;
  }
  // The segments given back, the newest first, after the line has been made one Text
  // of its exact length when `keep`; gives that Text's storage, empty for none.
  std::string Finish(bool keep, bool& stored) {
    std::string text;
    stored = true;
    if (keep && !line_.empty()) {
      text = script_.Allocate(static_cast<uint32_t>(line_.size()));
      stored = !text.empty();
    }
    for (auto segment = segments_.rbegin(); segment != segments_.rend(); ++segment) {
      script_.Free(*segment);
    }
    return text;
  }
  const std::string& line() const { return line_; }

 private:
  Script& script_;
  std::string line_;
  size_t capacity_ = kChunkBytes;
  std::vector<std::string> segments_;
};

// The file behind channel 1 as the program and the system see it.
struct OpenFile {
  const std::string* bytes;
  std::string block;            // the channel's block: record, then buffer
  uint64_t handlePosition = 0;  // the system's file pointer
  // The program's view of a disk file's buffer.
  uint64_t bufferPos = 0;
  uint32_t bufferIndex = 0;
  uint32_t bufferCount = 0;
  std::string buffer;
};

class Program {
 public:
  Program(const ExpectedRun& run, Script& script) : run_(run), script_(script) {}

  ModelledRun Run() {
    ModelledRun result;
    script_.Add("CoInitialize", "CoInitialize(null)");  // whatever it says
    script_.Add("GetCommandLineA", "GetCommandLineA()");
    const bool slotMade = !Fails(script_.Add("TlsAlloc", "TlsAlloc()"));
    std::string record;
    if (slotMade &&
        !Fails(script_.Add("GlobalAlloc",
                           "GlobalAlloc(0x40, " + std::to_string(kThreadRecordBytes) + ")"))) {
      record = script_.NextStorage();
    }
    if (record.empty()) {
      script_.Add("CoUninitialize", "CoUninitialize()");
      script_.Add("ExitProcess", "ExitProcess(" + std::to_string(kStartupFailure) + ")");
      result.exitCode = kStartupFailure;
      return Finish(result);
    }
    const bool slotHolds = !Fails(script_.Add("TlsSetValue", "TlsSetValue(0, " + record + ")"));

    result.boxText = MainRoutine();

    // A slot that was never filled, or a failed look into it, gives no record to free.
    const bool recordFound = !Fails(script_.Add("TlsGetValue", "TlsGetValue(0)")) && slotHolds;
    if (recordFound) {
      if (Fails(script_.Add("GlobalFree", "GlobalFree(" + record + ")"))) ++result.leftAllocated;
      script_.Add("TlsSetValue", "TlsSetValue(0, null)");
    } else {
      ++result.leftAllocated;
    }
    script_.Add("TlsFree", "TlsFree(0)");
    script_.Add("CoUninitialize", "CoUninitialize()");
    script_.Add("ExitProcess", "ExitProcess(0)");
    return Finish(result);
  }

 private:
  ModelledRun Finish(ModelledRun& result) {
    result.calls = script_.Take();
    result.numbers = numbers_;
    result.unreached = script_.Unreached();
    return result;
  }

  void Note(ErrorNumber number) {
    if (number != kNoError) numbers_.push_back(number);
  }

  // Gives the box's text.
  std::string MainRoutine() {
    std::string fileName;  // its storage
    std::string tail;      // the bytes the program holds
    if (!run_.tail.empty()) {
      fileName = script_.Allocate(static_cast<uint32_t>(run_.tail.size()));
      if (fileName.empty()) {
        Note(kNoStorage);
      } else {
        tail = run_.tail;
      }
    }
    std::string line;  // its storage
    std::string lineBytes;
    const bool open = Open(EffectiveName(tail));
    if (open) {
      Note(ReadLine(line, lineBytes));
      Close();
    } else {
      Note(kNoSuchChannel);  // the read finds no channel; the close does nothing
    }
    std::string shown = lineBytes.substr(0, lineBytes.find('\0'));
    script_.Add("Sleep", "Sleep(5)");
    script_.Add("MessageBoxA", "MessageBoxA(null, \"" + shown + "\", \"Corvantide\", 0)");
    if (!line.empty()) script_.Free(line);
    if (!fileName.empty()) script_.Free(fileName);
    return shown;
  }

  // The last error the system's own open leaves for the name, when it cannot open it.
  uint32_t OpenError(const std::string& name) const {
    if (name.find_first_of("\"<>|") != std::string::npos) return kInvalidName;
    return name.find_first_of("\\/") != std::string::npos ? kPathNotFound : kFileNotFound;
  }

  bool Open(const std::string& name) {
    if (Refused(name) || run_.input == Input::kNothing) {
      Note(kUnusableName);
      return false;
    }
    const RunLayout& layout = script_.layout();
    file_.bytes = &run_.bytes;
    file_.block = script_.Allocate(layout.channelRecordBytes + kRecordLength);
    if (file_.block.empty()) {
      Note(kNoStorage);
      return false;
    }
    const InjectedFailure* created = script_.Gated(
        "CreateFileA", "CreateFileA(\"" + name + "\", 0x80000000, 0, null, 3, 0x80, null)");
    const bool found = run_.input != Input::kMissing;
    if (Fails(created) || !found) {
      uint32_t lastError = LastErrorAfter(created, OpenError(name));
      Note(lastError != 0 ? GateNumber(lastError) : ErrorNumber{51});
      script_.Free(file_.block);
      return false;
    }
    // Only the type decides, whatever the call leaves.
    const bool typed = !Fails(script_.Gated("GetFileType", "GetFileType(h1)"));
    disk_ = typed && run_.input == Input::kDisk;
    if (disk_) {
      ErrorNumber error = Load(0);
      if (error != kNoError) return Dismantle(error);
      file_.bufferPos = 0;  // the open reads from the start, whatever was reported
    }
    nameText_ = script_.Allocate(static_cast<uint32_t>(name.size()));
    if (nameText_.empty()) return Dismantle(kNoStorage);
    return true;
  }

  // A failed open's clean-up: the handle closed, whatever that reports, and the block
  // given back.
  bool Dismantle(ErrorNumber error) {
    script_.Gated("CloseHandle", "CloseHandle(h1)");
    script_.Free(file_.block);
    Note(error);
    return false;
  }

  std::string Pointer(uint32_t offset) const { return file_.block + "+" + std::to_string(offset); }
  // Reads up to `count` bytes at the handle's position into `into`; gives the last error
  // the call leaves.
  uint32_t ReadFileCall(uint32_t count, std::string& into, uint32_t& got) {
    const RunLayout& layout = script_.layout();
    const InjectedFailure* failure =
        script_.Gated("ReadFile", "ReadFile(h1, " + Pointer(layout.channelRecordBytes) + ", " +
                                      std::to_string(count) + ", " +
                                      Pointer(layout.bufferCountOffset) + ", null)");
    got = 0;
    if (Fails(failure)) return failure->lastError;
    const uint64_t size = file_.bytes->size();
    uint32_t own = 0;
    if (file_.handlePosition < size) {
      uint64_t available = size - file_.handlePosition;
      got = static_cast<uint32_t>(available < count ? available : count);
      into = file_.bytes->substr(file_.handlePosition, got);
      file_.handlePosition += got;
    } else if (run_.input == Input::kDevice) {
      own = run_.endError;
    }
    return LastErrorAfter(failure, own);
  }

  // Positions at bufferPos + bufferIndex and reads a record there.
  ErrorNumber Load(uint64_t position) {
    const uint32_t low = static_cast<uint32_t>(position);
    const uint32_t high = static_cast<uint32_t>(position >> 32);
    const InjectedFailure* positioned = script_.Gated(
        "SetFilePointer", "SetFilePointer(h1, " + std::to_string(static_cast<int32_t>(low)) +
                              ", &" + std::to_string(static_cast<int32_t>(high)) + ", 0)");
    uint32_t reported = 0xFFFFFFFFu;  // INVALID_SET_FILE_POINTER; the high part untouched
    if (!Fails(positioned)) {
      file_.handlePosition = position;
      reported = low;
    }
    uint32_t lastError = LastErrorAfter(positioned, 0);
    if (lastError != 0) {
      file_.bufferCount = 0;
      return GateNumber(lastError);
    }
    file_.bufferPos = static_cast<uint64_t>(high) << 32 | reported;
    file_.bufferIndex = 0;
    uint32_t got = 0;
    lastError = ReadFileCall(kRecordLength, file_.buffer, got);
    file_.bufferCount = lastError != 0 ? 0 : got;
    return lastError != 0 ? GateNumber(lastError) : kNoError;
  }

  // Makes the next unread bytes available: `count` of them from `index` on, none at the
  // end of the input.
  ErrorNumber Fetch(uint32_t& index, uint32_t& count) {
    if (!disk_) {
      uint32_t got = 0;
      uint32_t lastError = ReadFileCall(1, file_.buffer, got);
      index = 0;
      count = lastError != 0 ? 0 : got;
      // ERROR_HANDLE_EOF and a pipe whose writer has gone end the input. For the broken
      // pipe this is the program's way, where the rules' letter gives a failure (75)
      // and drops the bytes: the model follows the program, and the check's
      // fault/pipe_read_ends_at_broken_pipe pins it on the shipped file.
      if (lastError != 0 && lastError != kHandleEof && lastError != kBrokenPipe) {
        return GateNumber(lastError);
      }
      return kNoError;
    }
    if (file_.bufferIndex >= file_.bufferCount) {
      ErrorNumber error = Load(file_.bufferPos + file_.bufferIndex);
      if (error != kNoError) return error;
    }
    index = file_.bufferIndex;
    count = file_.bufferCount - index;
    return kNoError;
  }

  // The line up to a CR, a 0x1A or the end; on a disk file an LF after the CR too.
  ErrorNumber Gather(LineStore& store) {
    for (;;) {
      uint32_t index = 0;
      uint32_t count = 0;
      ErrorNumber error = Fetch(index, count);
      if (error != kNoError) return error;
      if (count == 0) break;
      for (; count > 0; --count) {
        char byte = file_.buffer[index];
        if (byte == kEndOfFileMark) {
          if (disk_) file_.bufferIndex = index;  // left unread
          return store.line().empty() ? kEndOfInput : kNoError;
        }
        if (byte == kCarriageReturn) {
          if (!disk_) return kNoError;  // an LF after it stays in the source
          ++index;
          if (count == 1) {
            file_.bufferIndex = index;
            error = Fetch(index, count);
            if (error != kNoError || count == 0) return error;
          }
          if (file_.buffer[index] == kLineFeed) ++index;
          file_.bufferIndex = index;
          return kNoError;
        }
        if (!store.Store(byte)) return kNoStorage;
        if (disk_) ++index;
      }
      if (disk_) file_.bufferIndex = index;
    }
    return store.line().empty() ? kEndOfInput : kNoError;
  }

  ErrorNumber ReadLine(std::string& line, std::string& lineBytes) {
    LineStore store(script_);
    ErrorNumber error = Gather(store);
    bool stored = true;
    line = store.Finish(error == kNoError, stored);
    if (error == kNoError && !stored) error = kNoStorage;
    if (error == kNoError) lineBytes = store.line();
    return error;
  }

  void Close() {
    const InjectedFailure* closed = script_.Gated("CloseHandle", "CloseHandle(h1)");
    uint32_t lastError = LastErrorAfter(closed, 0);
    if (lastError != 0) Note(GateNumber(lastError));
    script_.Free(nameText_);
    script_.Free(file_.block);
  }

  const ExpectedRun& run_;
  Script& script_;
  OpenFile file_{};
  bool disk_ = false;
  std::string nameText_;
  std::vector<ErrorNumber> numbers_;
};

}  // namespace

RunLayout LayoutOfPe32(uint32_t errorModeBefore) { return {48, 40, 12, errorModeBefore}; }

RunLayout LayoutOfThisWidth(uint32_t errorModeBefore) {
  if (sizeof(void*) == 4) return LayoutOfPe32(errorModeBefore);
  return {80, 64, 24, errorModeBefore};
}

ModelledRun ModelRun(const ExpectedRun& run, const RunLayout& layout,
                     const std::vector<InjectedFailure>& failures) {
  Script script(layout, failures);
  return Program(run, script).Run();
}

std::vector<std::string> ExpectedCalls(const ExpectedRun& run, const RunLayout& layout) {
  return ModelRun(run, layout).calls;
}

std::string ExpectedBoxText(const ExpectedRun& run) {
  if (run.input == Input::kNothing || run.input == Input::kMissing ||
      Refused(EffectiveName(run.tail))) {
    return "";
  }
  std::string line = run.bytes.substr(0, run.bytes.find_first_of("\r\x1A"));
  return line.substr(0, line.find('\0'));
}

std::string TraceDifference(const std::vector<std::string>& got,
                            const std::vector<std::string>& want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  auto shown = [](const std::string& call) { return "[" + Printable(call) + "]"; };
  std::string text = "the calls part at call " + std::to_string(at + 1) + " of " +
                     std::to_string(got.size()) + " (want " + std::to_string(want.size()) + "):";
  for (size_t i = at < 3 ? 0 : at - 3; i < at; ++i) text += " " + shown(got[i]) + ";";
  text += " then " + (at < got.size() ? shown(got[at]) : std::string("nothing")) + ", want " +
          (at < want.size() ? shown(want[at]) : std::string("nothing"));
  return text;
}
