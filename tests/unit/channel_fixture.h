// Helpers for tests that open, read and close channels over the scripted system.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "app/main_routine.h"
#include "tests/support/call.h"
#include "tests/unit/run_time_fixture.h"

// The calls that matter to a channel's life: storage and the gated file calls.
inline const std::vector<Function> kChannelCalls = {Function::kSysAllocStringByteLen,
                                                    Function::kSysFreeString,
                                                    Function::kCreateFileA,
                                                    Function::kGetFileType,
                                                    Function::kSetFilePointer,
                                                    Function::kReadFile,
                                                    Function::kCloseHandle};

// Calls as the tests write them, each read back as a value.
using Calls = std::vector<Call>;

// The size of the block that holds a Channel and its buffer, as the allocator sees it.
inline std::string ChannelBlockRequest(int recordLength) {
  return "SysAllocStringByteLen(null, " + std::to_string(sizeof(Channel) + recordLength) + ")";
}

// A read into the buffer of the channel whose block is `block` (mem1, ...), its count
// kept in the record: both pointers into the block.
inline std::string ReadFileCall(const std::string& block, uint32_t bytes) {
  return "ReadFile(h1, " + block + "+" + std::to_string(sizeof(Channel)) + ", " +
         std::to_string(bytes) + ", " + block + "+" +
         std::to_string(offsetof(Channel, bufferCount)) + ", null)";
}

inline std::string CreateFileCall(const std::string& name) {
  return "CreateFileA(\"" + name + "\", 0x80000000, 0, null, 3, 0x80, null)";
}

// The channel-life calls made since `from` calls into the trace.
inline Calls ChannelCallsSince(size_t from) {
  Calls calls;
  const std::vector<Call>& made = scripted::Os().Calls();
  for (size_t i = from; i < made.size(); ++i) {
    for (Function function : kChannelCalls) {
      if (made[i].function() == function) calls.push_back(made[i]);
    }
  }
  return calls;
}

// Opened as the main routine opens its file.
inline ErrorNumber Open(ChannelNumber number, const std::string& name, int32_t recordLength = 128) {
  return OpenChannel(number, ViewOf(name), kSequentialInputNoSharing, recordLength);
}

inline Channel* Listed(ChannelNumber number) {
  Channel* channel = nullptr;
  FindChannel(number, channel);
  return channel;
}

// The two steps of the line reader's scan, which ResetProcessState chooses by the CPU: a
// test sets processState.scanWithSse2 to run either.
struct ScanChoice {
  const char* name;
  bool sse2;
};
inline const ScanChoice kScanChoices[] = {{"16 bytes with SSE2", true}, {"pairs of words", false}};
