// The fuzz targets' own model of the rules for opening a file as a channel, reading its
// first line and closing it, over a model of the scripted system's files, written from
// the rules alone and kept apart from the run-time's code on purpose: it judges the host
// build's operations (open_read_close_fuzz) and the shipped PE32's whole runs on the
// emulator (shipped_bytes_fuzz) alike. Also the choices a fuzz input picks from, and the
// model of where a command line's tail begins.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/error_number.h"
#include "runtime/platform/win32_errors.h"
#include "tests/support/printable.h"

namespace fuzz {

constexpr uint8_t kModelCarriageReturn = 0x0D;
constexpr uint8_t kModelLineFeed = 0x0A;
constexpr uint8_t kModelEndMark = 0x1A;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr win32::ErrorCode kLargestCode{kAllOnes};

// What a pipe's read at its end gives, as an input picks it.
inline const win32::ErrorCode kPipeEndErrors[8] = {
    win32::kErrorBrokenPipe,    win32::kErrorHandleEof,
    win32::kErrorSuccess,       win32::kErrorNoData,
    win32::kErrorCrc,           win32::kErrorNotReady,
    win32::kErrorInvalidHandle, kLargestCode};
// The last errors an input can have a call leave.
inline const win32::ErrorCode kLastErrors[16] = {
    win32::kErrorSuccess,       win32::kErrorFileNotFound,
    win32::kErrorPathNotFound,  win32::kErrorAccessDenied,
    win32::kErrorInvalidHandle, win32::kErrorNotReady,
    win32::kErrorCrc,           win32::kErrorSharingViolation,
    win32::kErrorHandleEof,     win32::kErrorHandleDiskFull,
    win32::kErrorBrokenPipe,    win32::kErrorDiskFull,
    win32::kErrorInvalidName,   win32::kErrorAlreadyExists,
    win32::kErrorNoData,        kLargestCode};

// The run-time number for each last error the fuzzer can choose, from the error table.
inline ErrorNumber ModelGateNumber(win32::ErrorCode lastError) {
  switch (lastError) {
    case win32::kErrorFileNotFound: return kFileMissing;
    case win32::kErrorPathNotFound: return kFolderMissing;
    case win32::kErrorAccessDenied: return kAccessRefused;
    case win32::kErrorInvalidHandle: return kInvalidRequest;
    case win32::kErrorNotReady: return kMediumNotReady;
    case win32::kErrorCrc: return kMediumFault;
    case win32::kErrorSharingViolation: return kAccessRefused;
    case win32::kErrorHandleEof: return kEndOfInput;
    case win32::kErrorHandleDiskFull: return kMediumFull;
    case win32::kErrorDiskFull:
      return kMediumFull;  // shares the entry above
    // Broken pipe, invalid name, already exists, no data, 0xFFFFFFFF: no entry of their
    // own.
    default: return kOtherSystemFailure;
  }
}

inline std::string LongName() { return std::string(255, 'n'); }

// The name passed to the open, and the name the file is kept under.
struct Naming {
  std::string given;
  std::string fileName;
};

inline Naming NameFor(uint8_t choice) {
  std::string plain = "input.txt";
  size_t at = (choice / 9) % plain.size();
  switch (choice % 9) {
    case 0: return {plain, plain};
    case 1: return {"missing.txt", plain};
    case 2: return {"", plain};
    case 3: return {plain.substr(0, at) + "*" + plain.substr(at), plain};
    case 4: return {plain.substr(0, at) + "?" + plain.substr(at), plain};
    // Bytes past the 255th are ignored, wildcards included.
    case 5: return {LongName() + "*?" + plain, LongName()};
    case 6: return {LongName().substr(0, 254) + "?" + plain, LongName()};
    case 7: return {"\"" + plain + "\"", plain};
    default: return {"sub\\" + plain, plain};
  }
}

struct Injection {
  win32::ErrorCode lastError;
  bool fails;
};
using Injections = std::map<std::string, std::map<int, Injection>>;

enum class Kind { kDisk, kCharacterDevice, kPipe };

struct ModelFile {
  std::string bytes;
  Kind kind;
  win32::ErrorCode endError;  // a pipe's read at its end fails with this, unless success
};

struct ModelChannel {
  int16_t number;
  std::string fileName;
  uint64_t position;  // the system's file pointer on the channel's handle
  bool disk;
  int32_t recordLength;
  uint64_t bufferPos;
  uint32_t bufferIndex;
  uint32_t bufferCount;
  std::string buffer;  // the bytes of the last load
};

struct LineResult {
  ErrorNumber error;
  std::string line;
};

// The rules for open, line input and close, over a model of the scripted system's files.
// `recordBytes` is the size of a channel's record before its buffer, which decides when a
// channel's block is too large to ask for.
class Model {
 public:
  Model(std::map<std::string, ModelFile> files, std::string heldName, Injections injections,
        uint32_t recordBytes)
      : files_(std::move(files)),
        heldName_(std::move(heldName)),
        injections_(std::move(injections)),
        recordBytes_(recordBytes) {}

  ErrorNumber Open(int16_t number, const std::string& name, int32_t recordLength) {
    std::string effective = name.substr(0, 255);
    if (effective.empty() || effective.find_first_of("*?") != std::string::npos) {
      return kUnusableName;
    }
    if (number < 0) return kNoSuchChannel;
    if (recordLength < 1) return kRecordLengthBelowOne;
    if (Find(number) != nullptr) return kChannelInUse;
    // A block of 2^31 bytes or more is refused. Nothing allocates after this in a run,
    // so whether the allocator was asked does not matter.
    if (static_cast<uint64_t>(recordLength) + recordBytes_ > 0x7FFFFFFFu) return kNoStorage;
    if (!Allocate()) return kNoStorage;

    ModelChannel channel{number, effective, 0, false, recordLength, 0, 0, 0, {}};
    win32::ErrorCode lastError = win32::kErrorSuccess;
    if (!CreateFile(effective, lastError)) {
      return lastError != win32::kErrorSuccess ? ModelGateNumber(lastError) : kInvalidRequest;
    }
    channel.disk = GetFileType(effective) == 1;
    if (channel.disk) {
      // Positioned at the start; what the call reports is not kept: bufferPos stays 0.
      uint32_t low = 0;
      int32_t high = 0;
      lastError = SetFilePointer(channel, low, high);
      if (lastError == win32::kErrorSuccess) {
        lastError = ReadFile(channel, static_cast<uint32_t>(recordLength));
      }
      if (lastError != win32::kErrorSuccess) {
        CloseHandle();  // the clean-up's close; its outcome is not looked at
        return ModelGateNumber(lastError);
      }
    }
    if (!Allocate()) {
      CloseHandle();
      return kNoStorage;
    }
    channels_.push_back(channel);
    return kNoError;
  }

  LineResult ReadLine(int16_t number) {
    ModelChannel* channel = Find(number);
    if (channel == nullptr) return {kNoSuchChannel, ""};
    const uint32_t step = channel->disk ? 1 : 0;
    std::string line;
    for (;;) {
      uint32_t count = 0;
      uint32_t index = 0;
      ErrorNumber error = Fetch(*channel, count, index);
      if (error != kNoError) return {error, ""};
      if (count == 0) break;
      for (; count > 0; --count) {
        uint8_t byte = static_cast<uint8_t>(channel->buffer[index]);
        if (byte == kModelEndMark) {
          channel->bufferIndex = index;  // left unread
          return Finish(line);
        }
        if (byte == kModelCarriageReturn) {
          error = SkipLineEnd(*channel, index, count);
          if (error != kNoError) return {error, ""};
          channel->bufferIndex = index;
          return {kNoError, line};
        }
        line += static_cast<char>(byte);
        index += step;
      }
      channel->bufferIndex = index;
    }
    return Finish(line);
  }

  ErrorNumber Close(int16_t number) {
    ModelChannel* channel = Find(number);
    if (channel == nullptr) return kNoError;
    channels_.erase(channels_.begin() + (channel - channels_.data()));
    win32::ErrorCode lastError = CloseHandle();
    return lastError != win32::kErrorSuccess ? ModelGateNumber(lastError) : kNoError;
  }

  const ModelChannel* Numbered(int16_t number) { return Find(number); }

  // The allocator calls that a read made are not modelled (they follow the line's
  // growth); the count is taken over from the system after each read.
  void SetAllocationCalls(int calls) { calls_["SysAllocStringByteLen"] = calls; }
  int AllocationCalls() const {
    auto found = calls_.find("SysAllocStringByteLen");
    return found == calls_.end() ? 0 : found->second;
  }

 private:
  static LineResult Finish(const std::string& line) {
    return line.empty() ? LineResult{kEndOfInput, ""} : LineResult{kNoError, line};
  }

  ModelChannel* Find(int16_t number) {
    for (ModelChannel& channel : channels_) {
      if (channel.number == number) return &channel;
    }
    return nullptr;
  }

  // The injection for the next call of `function`, if any.
  const Injection* Next(const std::string& function) {
    int nth = ++calls_[function];
    auto forFunction = injections_.find(function);
    if (forFunction == injections_.end()) return nullptr;
    auto forCall = forFunction->second.find(nth);
    return forCall == forFunction->second.end() ? nullptr : &forCall->second;
  }

  bool Allocate() {
    const Injection* injection = Next("SysAllocStringByteLen");
    return injection == nullptr || !injection->fails;
  }

  // The scripted system's rules for an existing file opened for reading.
  win32::ErrorCode OpenError(const std::string& name) const {
    if (name.find_first_of("*?\"<>|") != std::string::npos) return win32::kErrorInvalidName;
    if (files_.count(name) == 0) {
      return name.find('\\') != std::string::npos ? win32::kErrorPathNotFound
                                                  : win32::kErrorFileNotFound;
    }
    if (name == heldName_) return win32::kErrorSharingViolation;
    return win32::kErrorSuccess;
  }

  // Whether a handle came back; `lastError` is what the call left.
  bool CreateFile(const std::string& name, win32::ErrorCode& lastError) {
    const Injection* injection = Next("CreateFileA");
    if (injection != nullptr && injection->fails) {
      lastError = injection->lastError;
      return false;
    }
    lastError = OpenError(name);
    bool opened = lastError == win32::kErrorSuccess;
    if (injection != nullptr) lastError = injection->lastError;
    return opened;
  }

  uint32_t GetFileType(const std::string& name) {
    const Injection* injection = Next("GetFileType");
    if (injection != nullptr && injection->fails) return 0;
    switch (files_.at(name).kind) {
      case Kind::kDisk: return 1;
      case Kind::kCharacterDevice: return 2;
      case Kind::kPipe: return 3;
    }
    return 0;
  }

  // Positions at `low` and `high`; both carry back what the call reports.
  win32::ErrorCode SetFilePointer(ModelChannel& channel, uint32_t& low, int32_t& high) {
    const Injection* injection = Next("SetFilePointer");
    if (injection != nullptr && injection->fails) {
      low = kAllOnes;  // INVALID_SET_FILE_POINTER; the high part is left alone
      return injection->lastError;
    }
    channel.position = static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 | low;
    return injection != nullptr ? injection->lastError : win32::kErrorSuccess;
  }

  // Reads into the channel's buffer and bufferCount.
  win32::ErrorCode ReadFile(ModelChannel& channel, uint32_t length) {
    const Injection* injection = Next("ReadFile");
    channel.bufferCount = 0;
    if (injection != nullptr && injection->fails) return injection->lastError;
    const ModelFile& file = files_.at(channel.fileName);
    win32::ErrorCode lastError = win32::kErrorSuccess;
    if (channel.position >= file.bytes.size()) {
      if (file.kind == Kind::kPipe) lastError = file.endError;
    } else {
      channel.buffer = file.bytes.substr(channel.position, length);
      channel.bufferCount = static_cast<uint32_t>(channel.buffer.size());
      channel.position += channel.bufferCount;
    }
    return injection != nullptr ? injection->lastError : lastError;
  }

  win32::ErrorCode CloseHandle() {
    const Injection* injection = Next("CloseHandle");
    return injection != nullptr ? injection->lastError : win32::kErrorSuccess;
  }

  // The next unread bytes: `count` of them in the buffer from `index` on; 0 at the end.
  ErrorNumber Fetch(ModelChannel& channel, uint32_t& count, uint32_t& index) {
    index = 0;
    if (!channel.disk) {
      win32::ErrorCode lastError = ReadFile(channel, 1);
      if (lastError != win32::kErrorSuccess) {
        channel.bufferCount = 0;
        // ERROR_HANDLE_EOF and a pipe whose writer has gone both end the input.
        if (lastError != win32::kErrorHandleEof && lastError != win32::kErrorBrokenPipe) {
          return ModelGateNumber(lastError);
        }
      }
      count = channel.bufferCount;
      return kNoError;
    }
    if (channel.bufferIndex < channel.bufferCount) {
      count = channel.bufferCount - channel.bufferIndex;
      index = channel.bufferIndex;
      return kNoError;
    }
    uint64_t next = channel.bufferPos + channel.bufferIndex;
    uint32_t low = static_cast<uint32_t>(next);
    int32_t high = static_cast<int32_t>(next >> 32);
    win32::ErrorCode lastError = SetFilePointer(channel, low, high);
    if (lastError != win32::kErrorSuccess) {
      channel.bufferCount = 0;
      return ModelGateNumber(lastError);
    }
    channel.bufferPos = static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 | low;
    channel.bufferIndex = 0;
    lastError = ReadFile(channel, static_cast<uint32_t>(channel.recordLength));
    if (lastError != win32::kErrorSuccess) {
      channel.bufferCount = 0;
      return ModelGateNumber(lastError);
    }
    count = channel.bufferCount;
    return kNoError;
  }

  // With the CR at `index` and `count` bytes from there: the index past the line end.
  ErrorNumber SkipLineEnd(ModelChannel& channel, uint32_t& index, uint32_t count) {
    if (!channel.disk) return kNoError;  // the CR was read from the source; nothing more is
    ++index;
    if (--count == 0) {
      channel.bufferIndex = index;
      ErrorNumber error = Fetch(channel, count, index);
      if (error != kNoError || count == 0) return error;
    }
    if (static_cast<uint8_t>(channel.buffer[index]) == kModelLineFeed) ++index;
    return kNoError;
  }

  std::map<std::string, ModelFile> files_;
  std::string heldName_;
  Injections injections_;
  std::map<std::string, int> calls_;
  std::vector<ModelChannel> channels_;  // order does not matter: numbers are unique
  uint32_t recordBytes_;
};

// Reads the input from the front; past its end every byte is 0.
class InputBytes {
 public:
  InputBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Rest() {
    std::string rest(reinterpret_cast<const char*>(data_) + at_, size_ - at_);
    at_ = size_;
    return rest;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Whether an allocator call numbered in (from, to] was made to fail.
inline bool RefusedBetween(const Injections& injections, int from, int to) {
  auto found = injections.find("SysAllocStringByteLen");
  if (found == injections.end()) return false;
  for (const auto& [nth, injection] : found->second) {
    if (injection.fails && nth > from && nth <= to) return true;
  }
  return false;
}

// The faults an input asks for: a byte giving how many (0 to 4), then four bytes each:
// the function (of `functions`), the call's number less one (0 to 7), the last error
// (kLastErrors) and, in bit 0, whether the call fails (1) or only leaves the last error
// (0). A later fault for the same call replaces an earlier one, as in the system.
template <size_t kCount>
Injections ReadInjections(InputBytes& input, const char* const (&functions)[kCount]) {
  Injections injections;
  const int faults = input.Byte() % 5;
  for (int i = 0; i < faults; ++i) {
    std::string function = functions[input.Byte() % kCount];
    int nth = input.Byte() % 8 + 1;
    win32::ErrorCode lastError = kLastErrors[input.Byte() % 16];
    bool fails = (input.Byte() & 1) != 0;
    injections[function][nth] = {lastError, fails};
  }
  return injections;
}

// `bytes` over and over, `repeats` times at most and no longer than `longest`: long lines
// are cheap to reach.
inline std::string Repeated(const std::string& bytes, int repeats, size_t longest) {
  std::string repeated;
  for (int i = 0; i < repeats && repeated.size() < longest; ++i) repeated += bytes;
  if (repeated.size() > longest) repeated.resize(longest);
  return repeated;
}

// The file and the faults of an input, for a failure's message.
inline std::string DescribeFile(Kind kind, const std::string& bytes,
                                win32::ErrorCode pipeEndError) {
  const char* kinds[] = {"disk", "character device", "pipe"};
  std::string text = std::string(kinds[static_cast<int>(kind)]) + " of " +
                     std::to_string(bytes.size()) + " bytes [" + Printable(bytes.substr(0, 300)) +
                     (bytes.size() > 300 ? "...]" : "]");
  if (kind == Kind::kPipe) {
    text += ", end error " + std::to_string(static_cast<uint32_t>(pipeEndError));
  }
  return text;
}
inline std::string DescribeInjections(const Injections& injections) {
  std::string text;
  for (const auto& [function, calls] : injections) {
    for (const auto& [nth, injection] : calls) {
      text += ", " + function + " #" + std::to_string(nth) +
              (injection.fails ? " fails with " : " leaves ") +
              std::to_string(static_cast<uint32_t>(injection.lastError));
    }
  }
  return text;
}

// Where the tail begins, as an offset into `line` (which holds no NUL); line.size() when
// the tail is empty.
inline size_t ModelTailStart(const std::string& line) {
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

}  // namespace fuzz
