#include "runtime/channels/channel.h"
#include "runtime/syscall/gated_calls.h"

ErrorNumber LoadRecord(Channel& channel) {
  // Added as 64-bit values, so that a carry out of the low half reaches the high half.
  uint64_t position = channel.bufferPos.Value() + channel.bufferIndex;
  int32_t positionHigh = static_cast<int32_t>(position >> 32);
  GateResult positioned = GatedSetFilePointer(
      channel.handle, static_cast<int32_t>(static_cast<uint32_t>(position)), &positionHigh);
  if (positioned.failed()) {
    channel.bufferCount = 0;
    return positioned.errorNumber();
  }
  channel.bufferPos = {static_cast<uint32_t>(positioned.value),
                       static_cast<uint32_t>(positionHigh)};
  channel.bufferIndex = 0;
  GateResult read =
      GatedReadFile(channel.handle, channel.buffer, static_cast<uint32_t>(channel.recordLength),
                    &channel.bufferCount);
  if (read.failed()) {
    channel.bufferCount = 0;
    return read.errorNumber();
  }
  return kNoError;
}
