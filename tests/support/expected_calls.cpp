#include "tests/support/expected_calls.h"

#include <cstdio>

namespace {

constexpr uint32_t kNameLimit = 255;
constexpr uint32_t kRecordLength = 128;
constexpr uint32_t kChunkBytes = 256;
constexpr uint32_t kLargestSegment = 1u << 20;
constexpr char kCarriageReturn = 0x0D;
constexpr char kEndOfFileMark = 0x1A;

using Calls = std::vector<std::string>;

class Script {
 public:
  explicit Script(const RunLayout& layout) : layout_(layout) {}

  void Add(const std::string& call) { calls_.push_back(call); }
  // A file-system call inside the gate: error boxes off and the last error cleared
  // before it, the last error read and the error mode put back after it.
  void Gated(const std::string& call) {
    Add("SetErrorMode(0x8001)");
    Add("SetLastError(0)");
    Add(call);
    Add("GetLastError()");
    Add("SetErrorMode(" + Hex(layout_.errorModeBefore) + ")");
  }
  // The name of the next storage the system hands out.
  std::string NextStorage() { return "mem" + std::to_string(++storage_); }
  std::string Allocate(uint32_t bytes) {
    Add("SysAllocStringByteLen(null, " + std::to_string(bytes) + ")");
    return NextStorage();
  }
  void Free(const std::string& storage) { Add("SysFreeString(" + storage + ")"); }
  void Load(uint64_t position) {
    Gated("SetFilePointer(h1, " + std::to_string(static_cast<int32_t>(position)) + ", &" +
          std::to_string(static_cast<int32_t>(position >> 32)) + ", 0)");
    Gated("ReadFile(h1, " + std::to_string(kRecordLength) + ")");
  }
  const RunLayout& layout() const { return layout_; }
  Calls Take() { return std::move(calls_); }

 private:
  static std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
  }

  RunLayout layout_;
  int storage_ = 0;
  Calls calls_;
};

std::string EffectiveName(const std::string& tail) { return tail.substr(0, kNameLimit); }

bool Refused(const std::string& name) {
  return name.empty() || name.find_first_of("*?") != std::string::npos;
}

// The line's bytes, growing as the reader stores them: into its own 256-byte chunk
// first, then into segments it allocates when the room is gone, each as large as the
// line so far, up to a cap.
class LineStore {
 public:
  explicit LineStore(Script& script) : script_(script) {}

  void Store(char byte) {
    if (line_.size() == capacity_) {
      uint32_t grown = capacity_ < kLargestSegment ? capacity_ : kLargestSegment;
      segments_.push_back(script_.Allocate(script_.layout().segmentHeaderBytes + grown));
      capacity_ += grown;
    }
    line_ += byte;
  }
  // The line made one Text of its exact length, then the segments given back, the
  // newest first. An empty line at the end of the input is no line at all.
  std::string Finish(bool complete) {
    std::string text;
    if (complete && !line_.empty()) text = script_.Allocate(static_cast<uint32_t>(line_.size()));
    for (auto segment = segments_.rbegin(); segment != segments_.rend(); ++segment) {
      script_.Free(*segment);
    }
    return text;
  }
  bool empty() const { return line_.empty(); }

 private:
  Script& script_;
  std::string line_;
  size_t capacity_ = kChunkBytes;
  std::vector<std::string> segments_;
};

// A disk file: loaded at open, then refilled in records from where the reader stands,
// up to the CR, a 0x1A or the end; a CR that ends a record needs one more for its LF.
std::string ReadDiskLine(Script& script, const std::string& bytes) {
  const uint64_t size = bytes.size();
  uint64_t position = 0;  // the file offset of the record in the buffer
  uint64_t count = size < kRecordLength ? size : kRecordLength;
  uint64_t index = 0;
  LineStore store(script);
  auto refill = [&] {
    position += index;
    script.Load(position);
    index = 0;
    count =
        position < size ? (size - position < kRecordLength ? size - position : kRecordLength) : 0;
  };
  for (;;) {
    if (index == count) {
      refill();
      if (count == 0) break;
    }
    char byte = bytes[position + index];
    if (byte == kEndOfFileMark) break;
    if (byte == kCarriageReturn) {
      if (++index == count) refill();
      return store.Finish(true);
    }
    store.Store(byte);
    ++index;
  }
  return store.Finish(!store.empty());
}

// A device or pipe: one byte per read, up to the CR, a 0x1A or the end.
std::string ReadDeviceLine(Script& script, const std::string& bytes) {
  LineStore store(script);
  for (char byte : bytes) {
    script.Gated("ReadFile(h1, 1)");
    if (byte == kCarriageReturn) return store.Finish(true);
    if (byte == kEndOfFileMark) return store.Finish(!store.empty());
    store.Store(byte);
  }
  script.Gated("ReadFile(h1, 1)");  // the end of the input
  return store.Finish(!store.empty());
}

}  // namespace

RunLayout LayoutOfThisWidth(uint32_t errorModeBefore) {
  constexpr bool kNarrow = sizeof(void*) == 4;
  return {kNarrow ? 48u : 80u, kNarrow ? 12u : 24u, errorModeBefore};
}

std::vector<std::string> ExpectedCalls(const ExpectedRun& run, const RunLayout& layout) {
  Script script(layout);
  // Start-up: COM, the tail, the thread's slot and record.
  script.Add("CoInitialize(null)");
  script.Add("GetCommandLineA()");
  script.Add("TlsAlloc()");
  script.Add("GlobalAlloc(0x40, 84)");
  const std::string record = script.NextStorage();
  script.Add("TlsSetValue(0, " + record + ")");

  std::string fileName;
  if (!run.tail.empty()) fileName = script.Allocate(static_cast<uint32_t>(run.tail.size()));

  const std::string name = EffectiveName(run.tail);
  std::string line;
  if (!Refused(name) && run.input != Input::kNothing) {
    const std::string block = script.Allocate(layout.channelRecordBytes + kRecordLength);
    script.Gated("CreateFileA(\"" + name + "\", 0x80000000, 0, null, 3, 0x80, null)");
    if (run.input == Input::kMissing) {
      script.Free(block);
    } else {
      script.Gated("GetFileType(h1)");
      if (run.input == Input::kDisk) script.Load(0);
      const std::string nameText = script.Allocate(static_cast<uint32_t>(name.size()));
      line = run.input == Input::kDisk ? ReadDiskLine(script, run.bytes)
                                       : ReadDeviceLine(script, run.bytes);
      script.Gated("CloseHandle(h1)");
      script.Free(nameText);
      script.Free(block);
    }
  }

  script.Add("Sleep(5)");
  script.Add("MessageBoxA(null, \"" + ExpectedBoxText(run) + "\", \"Corvantide\", 0)");
  if (!line.empty()) script.Free(line);
  if (!fileName.empty()) script.Free(fileName);

  // Shutdown: the record and the slot, COM, the end.
  script.Add("TlsGetValue(0)");
  script.Add("GlobalFree(" + record + ")");
  script.Add("TlsSetValue(0, null)");
  script.Add("TlsFree(0)");
  script.Add("CoUninitialize()");
  script.Add("ExitProcess(0)");
  return script.Take();
}

std::string ExpectedBoxText(const ExpectedRun& run) {
  if (run.input == Input::kNothing || run.input == Input::kMissing ||
      Refused(EffectiveName(run.tail))) {
    return "";
  }
  std::string line = run.bytes.substr(0, run.bytes.find_first_of("\r\x1A"));
  return line.substr(0, line.find('\0'));
}
