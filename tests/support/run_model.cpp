#include "tests/support/run_model.h"

#include <map>
#include <set>

#include "app/main_routine.h"
#include "tests/support/printable.h"

namespace {

constexpr uint32_t kNameLimit = 255;
constexpr uint32_t kTextLimit = 0x7FFFFFFFu;  // a request of 2^31 bytes or more is refused
constexpr uint32_t kChunkBytes = 256;
constexpr uint32_t kLargestSegment = 1u << 20;
constexpr uint32_t kThreadRecordBytes = 84;
constexpr uint32_t kStartupFailure = 255;
constexpr uint32_t kInvalidSetFilePointer = 0xFFFFFFFFu;
constexpr char kCarriageReturn = 0x0D;
constexpr char kLineFeed = 0x0A;
constexpr char kEndOfFileMark = 0x1A;
constexpr char kDefaultTitle[] = "Corvantide";

using Calls = std::vector<std::string>;

// The gate's table: a code below 40 has an entry of its own, the two disk-full codes share
// one, every other code shares the last.
constexpr uint32_t kDiskFull = 112;
const uint8_t kGateTable[41] = {0,  75, 53, 76, 67, 70, 51, 241, 7,  241, 241, 51, 51, 51,
                                7,  68, 75, 74, 53, 70, 68, 71,  51, 72,  51,  72, 72, 72,
                                72, 72, 72, 72, 70, 70, 72, 75,  70, 75,  62,  61, 75};

bool Fails(const InjectedFailure* failure) { return failure != nullptr && failure->fails; }

// What a call leaves as the thread's last error: `own`, what the system itself leaves,
// unless a failure was injected, which leaves its own.
uint32_t LastErrorAfter(const InjectedFailure* failure, uint32_t own) {
  return failure != nullptr ? failure->lastError : own;
}

}  // namespace

// The calls as the run makes them, each counted per function so that injected failures
// find theirs, and what the system has handed out and not yet taken back.
class ModelScript {
 public:
  ModelScript(const RunLayout& layout, const std::vector<InjectedFailure>& failures)
      : layout_(layout) {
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

  // The name of the string storage an allocation gave, or an empty one when it failed.
  std::string Allocate(uint32_t bytes) {
    const InjectedFailure* failure =
        Add("SysAllocStringByteLen", "SysAllocStringByteLen(null, " + std::to_string(bytes) + ")");
    if (Fails(failure)) return "";
    return Stored();
  }
  void Free(const std::string& storage) {
    Add("SysFreeString", "SysFreeString(" + storage + ")");
    live_.erase(storage);
  }
  // Storage the system hands out, named in the order it came.
  std::string Stored() {
    std::string name = "mem" + std::to_string(++storage_);
    live_.insert(name);
    return name;
  }
  void Released(const std::string& storage) { live_.erase(storage); }
  std::string Opened() {
    std::string name = "h" + std::to_string(++handles_);
    open_.insert(name);
    return name;
  }
  void Closed(const std::string& handle) { open_.erase(handle); }

  const RunLayout& layout() const { return layout_; }
  const Calls& calls() const { return calls_; }
  Calls Take() { return std::move(calls_); }
  int LiveAllocations() const { return static_cast<int>(live_.size()); }
  int OpenHandles() const { return static_cast<int>(open_.size()); }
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
  int handles_ = 0;
  std::set<std::string> live_;
  std::set<std::string> open_;
  Calls calls_;
  std::map<std::string, int> counts_;
  std::map<std::string, std::map<int, std::pair<InjectedFailure, bool>>> failures_;
};

namespace {

// The line's bytes, growing as the reader stores them: into its own 256-byte chunk
// first, then into segments it allocates when the room is gone, each as large as the
// line so far, up to a cap. This is the reader's way, not the rules' letter (a new Text
// of exactly the line's length each time the chunk is full): the model follows the code
// here, so that a long line's allocations are the program's.
class LineStore {
 public:
  explicit LineStore(ModelScript& script) : script_(script) {}

  // False when the store needed a segment and the allocator gave none.
  bool Store(char byte) {
    if (line_.size() == capacity_) {
      uint32_t grown =
          capacity_ < kLargestSegment ? static_cast<uint32_t>(capacity_) : kLargestSegment;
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
  ModelScript& script_;
  std::string line_;
  size_t capacity_ = kChunkBytes;
  std::vector<std::string> segments_;
};

// The run-time's channel operations over the world, each call made through the script.
class Channels {
 public:
  Channels(ModelScript& script, const World& world, std::vector<ModelChannel>& channels)
      : script_(script), world_(world), channels_(channels) {}

  ModelChannel* Find(int16_t number) {
    for (ModelChannel& channel : channels_) {
      if (channel.number == number) return &channel;
    }
    return nullptr;
  }

  ErrorNumber Open(int16_t number, const std::string& name, uint16_t modeWord,
                   int32_t recordLength) {
    const std::string effective = name.substr(0, kNameLimit);
    if (effective.empty() || effective.find_first_of("*?") != std::string::npos) {
      return kUnusableName;
    }
    if (number < 0) return kNoSuchChannel;
    if (recordLength < 1) return kRecordLengthBelowOne;
    if (Find(number) != nullptr) return kChannelInUse;
    const RunLayout& layout = script_.layout();
    // A block of 2^31 bytes or more is refused without asking the allocator.
    if (uint64_t{layout.channelRecordBytes} + static_cast<uint64_t>(recordLength) > kTextLimit) {
      return kNoStorage;
    }
    ModelChannel channel;
    channel.number = number;
    channel.name = effective;
    channel.recordLength = recordLength;
    channel.block =
        script_.Allocate(layout.channelRecordBytes + static_cast<uint32_t>(recordLength));
    if (channel.block.empty()) return kNoStorage;

    const uint8_t accessShare = static_cast<uint8_t>(modeWord);
    const uint32_t access = static_cast<uint32_t>(accessShare & 0xC0) << 24;
    const uint32_t share = (accessShare & 0x07) - 1u;
    const InjectedFailure* created =
        script_.Gated("CreateFileA", "CreateFileA(\"" + effective + "\", " + Hex(access) + ", " +
                                         std::to_string(share) + ", null, 3, 0x80, null)");
    channel.file = world_(effective, access, share);
    const bool found = channel.file.input != Input::kMissing;
    if (Fails(created) || !found) {
      // No handle: with no reason given either, the failure is recorded as 51 all the same.
      uint32_t lastError = LastErrorAfter(created, channel.file.openError);
      script_.Free(channel.block);
      return lastError != 0 ? ModelGateNumber(lastError) : kInvalidRequest;
    }
    // Any handle is an open file, whatever last error the call left.
    channel.handle = script_.Opened();
    // Only the type decides, whatever the call leaves.
    const bool typed = !Fails(script_.Gated("GetFileType", "GetFileType(" + channel.handle + ")"));
    channel.disk = typed && channel.file.input == Input::kDisk;
    if (channel.disk) {
      ErrorNumber error = Load(channel, 0);
      if (error != kNoError) return Dismantle(channel, error);
      channel.bufferPos = 0;  // the open reads from the start, whatever was reported
    }
    channel.nameText = script_.Allocate(static_cast<uint32_t>(effective.size()));
    if (channel.nameText.empty()) return Dismantle(channel, kNoStorage);
    channels_.push_back(channel);
    return kNoError;
  }

  // Gives the line's bytes and the name of the Text's storage, empty for none.
  ErrorNumber ReadLine(int16_t number, std::string& storage, std::string& line) {
    ModelChannel* channel = Find(number);
    if (channel == nullptr) return kNoSuchChannel;
    LineStore store(script_);
    ErrorNumber error = Gather(*channel, store);
    bool stored = true;
    storage = store.Finish(error == kNoError, stored);
    if (error == kNoError && !stored) error = kNoStorage;
    if (error == kNoError) line = store.line();
    return error;
  }

  ErrorNumber Close(int16_t number) {
    ModelChannel* found = Find(number);
    if (found == nullptr) return kNoError;
    ModelChannel channel = *found;
    channels_.erase(channels_.begin() + (found - channels_.data()));
    // An injected failure still closes the handle, as a close whose flush fails does.
    const InjectedFailure* closed =
        script_.Gated("CloseHandle", "CloseHandle(" + channel.handle + ")");
    script_.Closed(channel.handle);
    uint32_t lastError = LastErrorAfter(closed, 0);
    script_.Free(channel.nameText);
    script_.Free(channel.block);
    return lastError != 0 ? ModelGateNumber(lastError) : kNoError;
  }

 private:
  // A failed open's clean-up: the handle closed, whatever that reports, and the block
  // given back.
  ErrorNumber Dismantle(ModelChannel& channel, ErrorNumber error) {
    script_.Gated("CloseHandle", "CloseHandle(" + channel.handle + ")");
    script_.Closed(channel.handle);
    script_.Free(channel.block);
    return error;
  }

  std::string Pointer(const ModelChannel& channel, uint32_t offset) const {
    return channel.block + "+" + std::to_string(offset);
  }

  // Reads up to `count` bytes at the file pointer into the channel's buffer; gives the
  // last error the call leaves.
  uint32_t ReadFileCall(ModelChannel& channel, uint32_t count, uint32_t& got) {
    const RunLayout& layout = script_.layout();
    const InjectedFailure* failure = script_.Gated(
        "ReadFile", "ReadFile(" + channel.handle + ", " +
                        Pointer(channel, layout.channelRecordBytes) + ", " + std::to_string(count) +
                        ", " + Pointer(channel, layout.bufferCountOffset) + ", null)");
    got = 0;
    if (Fails(failure)) return failure->lastError;
    const FileBehind& file = channel.file;
    const uint64_t size = file.bytes.size();
    uint32_t own = 0;
    if (channel.position < size) {
      uint64_t available = size - channel.position;
      uint64_t most = count;
      if (!file.loads.empty()) {
        uint64_t load = file.loads[channel.reads % file.loads.size()];
        if (load < most) most = load;
      }
      got = static_cast<uint32_t>(available < most ? available : most);
      channel.buffer.replace(0, std::min<size_t>(got, channel.buffer.size()),
                             file.bytes.substr(channel.position, got));
      channel.position += got;
    } else {
      own = file.endError;
    }
    ++channel.reads;
    return LastErrorAfter(failure, own);
  }

  // Positions at `position` and reads a record there.
  ErrorNumber Load(ModelChannel& channel, uint64_t position) {
    const uint32_t low = static_cast<uint32_t>(position);
    const uint32_t high = static_cast<uint32_t>(position >> 32);
    const InjectedFailure* positioned =
        script_.Gated("SetFilePointer", "SetFilePointer(" + channel.handle + ", " +
                                            std::to_string(static_cast<int32_t>(low)) + ", &" +
                                            std::to_string(static_cast<int32_t>(high)) + ", 0)");
    uint64_t reported = uint64_t{high} << 32 | kInvalidSetFilePointer;  // the high part untouched
    if (!Fails(positioned)) {
      const int32_t movedBy = positioned != nullptr ? positioned->movedBy : 0;
      channel.position = position + static_cast<uint64_t>(static_cast<int64_t>(movedBy));
      reported = channel.position;
    }
    uint32_t lastError = LastErrorAfter(positioned, 0);
    if (lastError != 0) {
      channel.bufferCount = 0;
      return ModelGateNumber(lastError);
    }
    channel.bufferPos = reported;
    channel.bufferIndex = 0;
    uint32_t got = 0;
    lastError = ReadFileCall(channel, static_cast<uint32_t>(channel.recordLength), got);
    channel.bufferCount = lastError != 0 ? 0 : got;
    return lastError != 0 ? ModelGateNumber(lastError) : kNoError;
  }

  // Makes the next unread bytes available: `count` of them from `index` on, none at the
  // end of the input.
  ErrorNumber Fetch(ModelChannel& channel, uint32_t& index, uint32_t& count) {
    if (!channel.disk) {
      uint32_t got = 0;
      uint32_t lastError = ReadFileCall(channel, 1, got);
      index = 0;
      count = lastError != 0 ? 0 : got;
      channel.bufferCount = count;
      // ERROR_HANDLE_EOF and a pipe whose writer has gone end the input. For the broken
      // pipe this is the program's way, where the rules' letter gives a failure (75)
      // and drops the bytes.
      if (lastError != 0 && lastError != model_errors::kHandleEof &&
          lastError != model_errors::kBrokenPipe) {
        return ModelGateNumber(lastError);
      }
      return kNoError;
    }
    if (channel.bufferIndex >= channel.bufferCount) {
      ErrorNumber error = Load(channel, channel.bufferPos + channel.bufferIndex);
      if (error != kNoError) return error;
    }
    index = channel.bufferIndex;
    count = channel.bufferCount - index;
    return kNoError;
  }

  // The line up to a CR, a 0x1A or the end; on a disk file an LF after the CR too.
  ErrorNumber Gather(ModelChannel& channel, LineStore& store) {
    const bool disk = channel.disk;
    for (;;) {
      uint32_t index = 0;
      uint32_t count = 0;
      ErrorNumber error = Fetch(channel, index, count);
      if (error != kNoError) return error;
      if (count == 0) break;
      for (; count > 0; --count) {
        char byte = channel.buffer[index];
        if (byte == kEndOfFileMark) {
          if (disk) channel.bufferIndex = index;  // left unread
          return store.line().empty() ? kEndOfInput : kNoError;
        }
        if (byte == kCarriageReturn) {
          if (!disk) return kNoError;  // an LF after it stays in the source
          ++index;
          if (count == 1) {
            channel.bufferIndex = index;
            error = Fetch(channel, index, count);
            if (error != kNoError || count == 0) return error;
          }
          if (channel.buffer[index] == kLineFeed) ++index;
          channel.bufferIndex = index;
          return kNoError;
        }
        if (!store.Store(byte)) return kNoStorage;
        if (disk) ++index;
      }
      if (disk) channel.bufferIndex = index;
    }
    return store.line().empty() ? kEndOfInput : kNoError;
  }

  ModelScript& script_;
  const World& world_;
  std::vector<ModelChannel>& channels_;
};

}  // namespace

// The frame and the main routine over the run-time's operations.
class ProgramModel {
 public:
  ProgramModel(const std::string& tail, ModelledRunTime& runTime)
      : tail_(tail), runTime_(runTime), script_(*runTime.script_) {}

  ModelledRun Run() {
    ModelledRun result;
    script_.Add("CoInitialize", "CoInitialize(null)");  // whatever it says
    script_.Add("GetCommandLineA", "GetCommandLineA()");
    const bool slotMade = !Fails(script_.Add("TlsAlloc", "TlsAlloc()"));
    std::string record;
    if (slotMade &&
        !Fails(script_.Add("GlobalAlloc",
                           "GlobalAlloc(0x40, " + std::to_string(kThreadRecordBytes) + ")"))) {
      record = script_.Stored();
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
      if (!Fails(script_.Add("GlobalFree", "GlobalFree(" + record + ")"))) {
        script_.Released(record);
      }
      script_.Add("TlsSetValue", "TlsSetValue(0, null)");
    }
    script_.Add("TlsFree", "TlsFree(0)");
    script_.Add("CoUninitialize", "CoUninitialize()");
    script_.Add("ExitProcess", "ExitProcess(0)");
    return Finish(result);
  }

 private:
  ModelledRun Finish(ModelledRun& result) {
    result.leftAllocated = script_.LiveAllocations();
    result.unreached = script_.Unreached();
    result.calls = script_.Take();
    result.numbers = numbers_;
    return result;
  }

  void Note(ErrorNumber number) {
    if (number != kNoError) numbers_.push_back(number);
  }

  // Gives the box's text.
  std::string MainRoutine() {
    std::string fileName;  // its storage
    std::string name;      // the bytes the program holds
    if (!tail_.empty()) {
      fileName = script_.Allocate(static_cast<uint32_t>(tail_.size()));
      if (fileName.empty()) {
        Note(kNoStorage);
      } else {
        name = tail_;
      }
    }
    Channels channels(script_, runTime_.world_, runTime_.channels_);
    Note(channels.Open(kInputChannel, name, kSequentialInputNoSharing, kInputRecordLength));
    std::string line;  // its storage
    std::string lineBytes;
    Note(channels.ReadLine(kInputChannel, line, lineBytes));
    Note(channels.Close(kInputChannel));
    std::string shown = lineBytes.substr(0, lineBytes.find('\0'));
    script_.Add("Sleep", "Sleep(5)");
    script_.Add("MessageBoxA",
                "MessageBoxA(null, \"" + shown + "\", \"" + kDefaultTitle + "\", 0)");
    if (!line.empty()) script_.Free(line);
    if (!fileName.empty()) script_.Free(fileName);
    return shown;
  }

  std::string tail_;
  ModelledRunTime& runTime_;
  ModelScript& script_;
  std::vector<ErrorNumber> numbers_;
};

World OneFile(const FileBehind& file) {
  return [file](const std::string&, uint32_t, uint32_t) { return file; };
}

RunLayout LayoutOfPe32(uint32_t errorModeBefore) { return {48, 40, 12, errorModeBefore}; }

RunLayout LayoutOfThisWidth(uint32_t errorModeBefore) {
  if (sizeof(void*) == 4) return LayoutOfPe32(errorModeBefore);
  return {80, 64, 24, errorModeBefore};
}

const std::vector<std::string>& GatedFunctions() {
  static const std::vector<std::string> functions = {"CreateFileA", "GetFileType", "SetFilePointer",
                                                     "ReadFile", "CloseHandle"};
  return functions;
}

bool IsGated(const std::string& function) {
  for (const std::string& gated : GatedFunctions()) {
    if (function == gated) return true;
  }
  return false;
}

std::string Described(const InjectedFailure& failure) {
  std::string text = failure.function + " #" + std::to_string(failure.nth);
  if (failure.fails) return text + " fails with last error " + std::to_string(failure.lastError);
  text += " does its work";
  if (failure.movedBy != 0) text += ", moved " + std::to_string(failure.movedBy) + " bytes on,";
  return text + " and leaves last error " + std::to_string(failure.lastError);
}

std::string Described(const std::vector<InjectedFailure>& failures) {
  std::string text;
  for (const InjectedFailure& failure : failures) {
    text += (text.empty() ? "" : ", and ") + Described(failure);
  }
  return text.empty() ? "nothing injected" : text;
}

ModelledRun ModelRun(const std::string& tail, const World& world, const RunLayout& layout,
                     const std::vector<InjectedFailure>& failures) {
  ModelledRunTime runTime(world, layout, failures);
  return ProgramModel(tail, runTime).Run();
}

ModelledRun ModelRun(const ExpectedRun& run, const RunLayout& layout,
                     const std::vector<InjectedFailure>& failures) {
  return ModelRun(run.tail, OneFile(run.file), layout, failures);
}

size_t ModelTailStart(const std::string& line) {
  const size_t end = line.size();
  auto skipSpaces = [&](size_t at) {
    while (at < end && line[at] == ' ') ++at;
    return at;
  };
  if (end == 0) return 0;
  if (line[0] == '"') {
    // The name runs to the closing quotation mark; no separator is needed after it.
    size_t closing = line.find('"', 1);
    if (closing == std::string::npos) return end;
    return skipSpaces(closing + 1);
  }
  if (line[0] == ' ') return skipSpaces(0);  // an empty program name
  // The first byte belongs to the name whatever it is; then every byte above 0x20.
  size_t at = 1;
  while (at<end&& static_cast<unsigned char>(line[at])> 0x20) ++at;
  // Only a space separates; a tab or other control byte begins the tail itself.
  return at < end && line[at] == ' ' ? skipSpaces(at) : at;
}

std::string ModelTail(const std::string& commandLine) {
  return commandLine.substr(ModelTailStart(commandLine));
}

bool ModelEndsLine(char byte) { return byte == kCarriageReturn || byte == kEndOfFileMark; }

ErrorNumber ModelGateNumber(uint32_t lastError) {
  if (lastError < 40) return ErrorNumber{kGateTable[lastError]};
  return ErrorNumber{kGateTable[lastError == kDiskFull ? 39 : 40]};
}

ModelledRunTime::ModelledRunTime(World world, const RunLayout& layout,
                                 const std::vector<InjectedFailure>& failures)
    : script_(new ModelScript(layout, failures)), world_(std::move(world)) {}

ModelledRunTime::~ModelledRunTime() = default;

ErrorNumber ModelledRunTime::OpenChannel(int16_t number, const std::string& name, uint16_t modeWord,
                                         int32_t recordLength) {
  return Channels(*script_, world_, channels_).Open(number, name, modeWord, recordLength);
}

ModelledLine ModelledRunTime::ReadLine(int16_t number) {
  ModelledLine line;
  line.error = Channels(*script_, world_, channels_).ReadLine(number, line.storage, line.line);
  return line;
}

void ModelledRunTime::Release(const std::string& storage) {
  if (!storage.empty()) script_->Free(storage);
}

ErrorNumber ModelledRunTime::CloseChannel(int16_t number) {
  return Channels(*script_, world_, channels_).Close(number);
}

const ModelChannel* ModelledRunTime::Channel(int16_t number) const {
  for (const ModelChannel& channel : channels_) {
    if (channel.number == number) return &channel;
  }
  return nullptr;
}

const std::vector<std::string>& ModelledRunTime::Calls() const { return script_->calls(); }
int ModelledRunTime::LiveAllocations() const { return script_->LiveAllocations(); }
int ModelledRunTime::OpenHandles() const { return script_->OpenHandles(); }
std::vector<InjectedFailure> ModelledRunTime::Unreached() const { return script_->Unreached(); }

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
