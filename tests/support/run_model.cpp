#include "tests/support/run_model.h"

#include <array>
#include <map>

#include "app/main_routine.h"

namespace {

constexpr uint32_t kNameLimit = 255;
constexpr uint32_t kTextLimit = 0x7FFFFFFFu;  // a request of 2^31 bytes or more is refused
constexpr uint32_t kChunkBytes = 256;
constexpr uint32_t kLargestSegment = 1u << 20;
constexpr uint32_t kThreadRecordBytes = 84;
constexpr uint32_t kZeroedFixedMemory = 0x40;  // GPTR
constexpr uint32_t kStartupFailure = 255;
constexpr uint32_t kInvalidSetFilePointer = 0xFFFFFFFFu;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kNormalAttributes = 0x80;
constexpr uint32_t kFileBegin = 0;
constexpr uint32_t kBoxPauseMs = 5;
constexpr char kCarriageReturn = kModelCarriageReturn;
constexpr char kLineFeed = 0x0A;
constexpr char kEndOfFileMark = kModelEndOfFileMark;
// The gate's error mode: no box for a critical error nor for a file that cannot be opened.
constexpr uint32_t kNoErrorBoxes = 0x8001;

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

Argument Number(uint64_t value) { return Argument::Number(value); }
Argument Storage(int block, uint64_t into = 0) { return Argument::Storage(block, into); }
Argument Handle(int handle) { return Argument::Handle(handle); }
Argument Null() { return Argument::Null(); }

}  // namespace

// The calls as the run makes them, each counted per function so that injected failures
// find theirs, with the state each must run under; and what the system has handed out
// and not yet taken back.
class ModelScript {
 public:
  ModelScript(const RunLayout& layout, const std::vector<InjectedFailure>& failures)
      : layout_(layout), errorMode_(layout.errorModeBefore) {
    for (const InjectedFailure& failure : failures) {
      failures_[static_cast<size_t>(failure.function)][failure.nth] = {failure, false};
    }
  }

  // Adds a call; gives the failure injected into it, if any.
  const InjectedFailure* Add(Call call) {
    const size_t function = static_cast<size_t>(call.function());
    calls_.push_back(std::move(call));
    rules_.push_back(Rules());
    const int nth = ++counts_[function];
    auto& forFunction = failures_[function];
    if (forFunction.empty()) return nullptr;
    auto forCall = forFunction.find(nth);
    if (forCall == forFunction.end()) return nullptr;
    forCall->second.second = true;
    return &forCall->second.first;
  }

  // A file-system call inside the gate: the gate's lock taken and the x87 unit fresh,
  // error boxes off and the last error cleared before it; the x87 state put back, the
  // last error read and the error mode put back after it.
  const InjectedFailure* Gated(Call call) {
    gateHeld_ = true;
    fresh_ = true;
    Add(Call(Function::kSetErrorMode).With(Argument::Hex(kNoErrorBoxes)));
    errorMode_ = kNoErrorBoxes;
    Add(Call(Function::kSetLastError).With(Number(0)));
    const InjectedFailure* failure = Add(std::move(call));
    fresh_ = false;
    Add(Call(Function::kGetLastError));
    Add(Call(Function::kSetErrorMode).With(Argument::Hex(layout_.errorModeBefore)));
    errorMode_ = layout_.errorModeBefore;
    gateHeld_ = false;
    return failure;
  }

  // The storage an allocation gave, or 0 when it failed.
  int Allocate(uint32_t bytes) {
    const InjectedFailure* failure =
        Add(Call(Function::kSysAllocStringByteLen).With(Null()).With(Number(bytes)));
    if (Fails(failure)) return 0;
    return Stored(bytes);
  }
  void Free(int storage) {
    Add(Call(Function::kSysFreeString).With(Storage(storage)));
    live_.erase(storage);
  }
  // Storage the system hands out, numbered in the order it came.
  int Stored(uint64_t bytes) {
    live_[++storage_] = bytes;
    return storage_;
  }
  void Released(int storage) { live_.erase(storage); }
  int Opened() {
    open_.push_back(++handles_);
    return handles_;
  }
  void Closed(int handle) {
    for (size_t i = 0; i < open_.size(); ++i) {
      if (open_[i] == handle) open_.erase(open_.begin() + static_cast<ptrdiff_t>(i));
    }
  }

  // The state the calls from here on run under. Until start-up has prepared the run-time
  // its locks and its list are whatever the process began with.
  void Prepared(bool prepared) { prepared_ = prepared; }
  void OpenHeld(bool held) { openHeld_ = held; }
  void HeldForGood() { heldForGood_ = true; }
  void Fresh(bool fresh) { fresh_ = fresh; }
  void Listed(int change) { listed_ += change; }

  const RunLayout& layout() const { return layout_; }
  const std::vector<Call>& calls() const { return calls_; }
  const std::vector<CallRules>& rules() const { return rules_; }
  void Finish(ModelledRun& run) {
    run.calls = std::move(calls_);
    run.rules = std::move(rules_);
    Ended(run);
  }
  // What is held and unreached, into `run`.
  void Ended(ModelledRun& run) const {
    for (const auto& [serial, bytes] : live_) run.held.push_back({serial, bytes});
    run.handlesHeld = OpenHandles();
    run.unreached = Unreached();
  }
  int LiveAllocations() const { return static_cast<int>(live_.size()); }
  int OpenHandles() const { return static_cast<int>(open_.size()); }
  std::vector<InjectedFailure> Unreached() const {
    std::vector<InjectedFailure> unreached;
    for (const auto& calls : failures_) {
      for (const auto& [nth, failure] : calls) {
        if (!failure.second) unreached.push_back(failure.first);
      }
    }
    return unreached;
  }

 private:
  CallRules Rules() const {
    CallRules rules;
    rules.errorMode = errorMode_;
    rules.freshFpu = fresh_;
    if (prepared_) {
      // Neither of the other two locks is ever held while a call is made, nor the
      // channel-list lock at all; the open lock is held for a whole open.
      rules.gateLock = gateHeld_ || heldForGood_ ? -1 : 0;
      rules.channelListLock = 0;
      rules.openLock = openHeld_ || heldForGood_ ? -1 : 0;
      rules.channelsListed = listed_;
    }
    return rules;
  }

  RunLayout layout_;
  int storage_ = 0;
  int handles_ = 0;
  std::map<int, uint64_t> live_;  // each block held, by its serial, and its bytes
  std::vector<int> open_;
  std::vector<Call> calls_;
  std::vector<CallRules> rules_;
  std::array<int, kFunctionCount> counts_ = {};
  std::array<std::map<int, std::pair<InjectedFailure, bool>>, kFunctionCount> failures_;
  bool prepared_ = false;
  bool gateHeld_ = false;
  bool openHeld_ = false;
  bool heldForGood_ = false;
  bool fresh_ = false;
  uint32_t errorMode_;
  int listed_ = 0;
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
      const int segment = script_.Allocate(script_.layout().segmentHeaderBytes + grown);
      if (segment == 0) return false;
      segments_.push_back(segment);
      capacity_ += grown;
    }
    line_ += byte;
    return true;
  }
  // The segments given back, the newest first, after the line has been made one Text
  // of its exact length when `keep`; gives that Text's storage, 0 for none.
  int Finish(bool keep, bool& stored) {
    int text = 0;
    stored = true;
    if (keep && !line_.empty()) {
      text = script_.Allocate(static_cast<uint32_t>(line_.size()));
      stored = text != 0;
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
  std::vector<int> segments_;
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

  // The whole of an open holds the open lock.
  ErrorNumber Open(int16_t number, const std::string& name, uint16_t modeWord,
                   int32_t recordLength) {
    script_.OpenHeld(true);
    const ErrorNumber error = OpenHeld(number, name, modeWord, recordLength);
    script_.OpenHeld(false);
    return error;
  }

  ErrorNumber OpenHeld(int16_t number, const std::string& name, uint16_t modeWord,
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
    if (channel.block == 0) return kNoStorage;
    // Listed before the file is opened, taken out of the list before its handle is closed.
    script_.Listed(+1);

    const uint8_t accessShare = static_cast<uint8_t>(modeWord);
    const uint32_t access = static_cast<uint32_t>(accessShare & 0xC0) << 24;
    const uint32_t share = (accessShare & 0x07) - 1u;
    const InjectedFailure* created = script_.Gated(Call(Function::kCreateFileA)
                                                       .WithString(effective)
                                                       .With(Argument::Hex(access))
                                                       .With(Number(share))
                                                       .With(Null())
                                                       .With(Number(kOpenExisting))
                                                       .With(Argument::Hex(kNormalAttributes))
                                                       .With(Null()));
    channel.file = world_(effective, access, share);
    const bool found = channel.file.input != Input::kMissing;
    if (Fails(created) || !found) {
      // No handle: with no reason given either, the failure is recorded as 51 all the same.
      uint32_t lastError = LastErrorAfter(created, channel.file.openError);
      script_.Listed(-1);
      script_.Free(channel.block);
      return lastError != 0 ? ModelGateNumber(lastError) : kInvalidRequest;
    }
    // Any handle is an open file, whatever last error the call left.
    channel.handle = script_.Opened();
    // Only the type decides, whatever the call leaves.
    const bool typed =
        !Fails(script_.Gated(Call(Function::kGetFileType).With(Handle(channel.handle))));
    channel.disk = typed && channel.file.input == Input::kDisk;
    if (channel.disk) {
      ErrorNumber error = Load(channel, 0);
      if (error != kNoError) return Dismantle(channel, error);
      channel.bufferPos = 0;  // the open reads from the start, whatever was reported
    }
    channel.nameText = script_.Allocate(static_cast<uint32_t>(effective.size()));
    if (channel.nameText == 0) return Dismantle(channel, kNoStorage);
    channels_.push_back(channel);
    return kNoError;
  }

  // Gives the line's bytes and its Text's storage, 0 for none.
  ErrorNumber ReadLine(int16_t number, int& storage, std::string& line) {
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
    script_.Listed(-1);
    // An injected failure still closes the handle, as a close whose flush fails does.
    const InjectedFailure* closed =
        script_.Gated(Call(Function::kCloseHandle).With(Handle(channel.handle)));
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
    script_.Listed(-1);
    script_.Gated(Call(Function::kCloseHandle).With(Handle(channel.handle)));
    script_.Closed(channel.handle);
    script_.Free(channel.block);
    return error;
  }

  // Reads up to `count` bytes at the file pointer into the channel's buffer; gives the
  // last error the call leaves.
  uint32_t ReadFileCall(ModelChannel& channel, uint32_t count, uint32_t& got) {
    const RunLayout& layout = script_.layout();
    const InjectedFailure* failure =
        script_.Gated(Call(Function::kReadFile)
                          .With(Handle(channel.handle))
                          .With(Storage(channel.block, layout.channelRecordBytes))
                          .With(Number(count))
                          .With(Storage(channel.block, layout.bufferCountOffset))
                          .With(Null()));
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
        script_.Gated(Call(Function::kSetFilePointer)
                          .With(Handle(channel.handle))
                          .With(Argument::Signed(static_cast<int32_t>(low)))
                          .With(Argument::HighPart(static_cast<int32_t>(high)))
                          .With(Number(kFileBegin)));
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
  explicit ProgramModel(ModelledRunTime& runTime) : runTime_(runTime), script_(*runTime.script_) {}

  // The frame around `main`, which makes the main routine's calls and gives its result.
  ModelledRun Run(const std::function<uint32_t()>& main) {
    ModelledRun result;
    script_.Prepared(false);
    script_.Add(Call(Function::kCoInitialize).With(Null()));  // whatever it says
    script_.Add(Call(Function::kGetCommandLineA));
    const bool slotMade = !Fails(script_.Add(Call(Function::kTlsAlloc)));
    int record = 0;
    if (slotMade && !Fails(script_.Add(Call(Function::kGlobalAlloc)
                                           .With(Argument::Hex(kZeroedFixedMemory))
                                           .With(Number(kThreadRecordBytes))))) {
      record = script_.Stored(kThreadRecordBytes);
    }
    if (record == 0) {
      // The slot, if made, is left to the system.
      script_.Add(Call(Function::kCoUninitialize));
      script_.Add(Call(Function::kExitProcess).With(Number(kStartupFailure)));
      result.exitCode = kStartupFailure;
      return Finish(result);
    }
    const Argument slot = Argument::Slot(1);
    const bool slotHolds =
        !Fails(script_.Add(Call(Function::kTlsSetValue).With(slot).With(Storage(record))));
    script_.Prepared(true);

    result.exitCode = main();

    // A slot that was never filled, or a failed look into it, gives no record to free.
    const bool recordFound =
        !Fails(script_.Add(Call(Function::kTlsGetValue).With(slot))) && slotHolds;
    if (recordFound) {
      if (!Fails(script_.Add(Call(Function::kGlobalFree).With(Storage(record))))) {
        script_.Released(record);
      }
      script_.Add(Call(Function::kTlsSetValue).With(slot).With(Null()));
    }
    script_.Add(Call(Function::kTlsFree).With(slot));
    // From here no open and no gated call can start.
    script_.HeldForGood();
    script_.Add(Call(Function::kCoUninitialize));
    script_.Add(Call(Function::kExitProcess).With(Number(result.exitCode)));
    return Finish(result);
  }

  // A call of a main routine of a test's own.
  void Made(const Call& call) { script_.Add(call); }

  // The main routine: gives its result.
  uint32_t MainRoutine(const std::string& tail) {
    int fileName = 0;  // its storage
    std::string name;  // the bytes the program holds
    if (!tail.empty()) {
      fileName = script_.Allocate(static_cast<uint32_t>(tail.size()));
      if (fileName == 0) {
        Note(kNoStorage);
      } else {
        name = tail;
      }
    }
    Channels channels(script_, runTime_.world_, runTime_.channels_);
    Note(channels.Open(kInputChannel, name, kSequentialInputNoSharing, kInputRecordLength));
    int line = 0;  // its storage
    std::string lineBytes;
    Note(channels.ReadLine(kInputChannel, line, lineBytes));
    Note(channels.Close(kInputChannel));
    runTime_.ShowMessage(lineBytes, "", 0);
    if (line != 0) script_.Free(line);
    if (fileName != 0) script_.Free(fileName);
    return 0;
  }

 private:
  ModelledRun Finish(ModelledRun& result) {
    script_.Finish(result);
    result.box = runTime_.box_;
    result.numbers = numbers_;
    return result;
  }

  void Note(ErrorNumber number) {
    if (number != kNoError) numbers_.push_back(number);
  }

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

bool IsGated(Function function) {
  switch (function) {
    case Function::kCreateFileA:
    case Function::kGetFileType:
    case Function::kSetFilePointer:
    case Function::kReadFile:
    case Function::kCloseHandle: return true;
    default: return false;
  }
}

ModelledRun ModelRun(const std::string& tail, const World& world, const RunLayout& layout,
                     const std::vector<InjectedFailure>& failures) {
  ModelledRunTime runTime(world, layout, failures);
  ProgramModel program(runTime);
  return program.Run([&] { return program.MainRoutine(tail); });
}

ModelledRun ModelRun(const ExpectedRun& run, const RunLayout& layout,
                     const std::vector<InjectedFailure>& failures) {
  return ModelRun(run.tail, OneFile(run.file), layout, failures);
}

ModelledRun ModelFrame(int32_t result, const RunLayout& layout,
                       const std::vector<InjectedFailure>& failures,
                       const std::vector<Call>& mainCalls) {
  ModelledRunTime runTime(OneFile({}), layout, failures);
  ProgramModel program(runTime);
  return program.Run([&] {
    for (const Call& call : mainCalls) program.Made(call);
    return static_cast<uint32_t>(result);
  });
}

std::vector<Call> ModelGated(const Call& call, uint32_t errorModeBefore) {
  ModelScript script(LayoutOfThisWidth(errorModeBefore), {});
  script.Gated(call);
  return script.calls();
}

std::vector<Call> ModelBox(const std::string& message, const std::string& title, uint32_t style) {
  ModelledRunTime model(OneFile({}), LayoutOfThisWidth(0));
  model.ShowMessage(message, title, style);
  return model.Calls();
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
    : script_(new ModelScript(layout, failures)), world_(std::move(world)) {
  // The operations run once start-up has prepared the run-time; the frame's model says
  // when for a whole run.
  script_->Prepared(true);
}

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

void ModelledRunTime::Release(int storage) {
  if (storage != 0) script_->Free(storage);
}

void ModelledRunTime::ShowMessage(const std::string& message, const std::string& title,
                                  uint32_t style) {
  // The system reads each string up to its first NUL.
  ShownBox box{message.substr(0, message.find('\0')),
               title.empty() ? kModelTitle : title.substr(0, title.find('\0'))};
  // A pause first, both under a fresh x87 unit.
  script_->Fresh(true);
  script_->Add(Call(Function::kSleep).With(Number(kBoxPauseMs)));
  script_->Add(Call(Function::kMessageBoxA)
                   .With(Null())
                   .WithString(box.text)
                   .WithString(box.title)
                   .With(Number(style)));
  script_->Fresh(false);
  box_ = std::move(box);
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

const std::vector<Call>& ModelledRunTime::Calls() const { return script_->calls(); }
int ModelledRunTime::LiveAllocations() const { return script_->LiveAllocations(); }
int ModelledRunTime::OpenHandles() const { return script_->OpenHandles(); }

ModelledRun ModelledRunTime::SoFar() const {
  ModelledRun run;
  run.calls = script_->calls();
  run.rules = script_->rules();
  run.exits = false;
  run.box = box_;
  script_->Ended(run);
  return run;
}
