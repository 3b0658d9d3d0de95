#include "runtime/channels/channel.h"
#include "runtime/syscall/gated_calls.h"

ErrorNumber LoadRecord(Channel& channel) {
  uint32_t length = 1;
  if (channel.deviceKind == kDeviceDisk) {
    // The offset of the next unread byte, half by half: the carry out of the low half goes
    // into the high one. (A 64-bit sum goes through the stack on the PE32.)
    const uint32_t low = channel.bufferPos.low + channel.bufferIndex;
    int32_t high = static_cast<int32_t>(channel.bufferPos.high + (low < channel.bufferIndex));
    GateResult positioned = GatedSetFilePointer(channel.handle, static_cast<int32_t>(low), &high);
    if (positioned.failed()) {
      channel.bufferCount = 0;
      return positioned.errorNumber();
    }
    channel.bufferPos = {static_cast<uint32_t>(positioned.value), static_cast<uint32_t>(high)};
    channel.bufferIndex = 0;
    length = static_cast<uint32_t>(channel.recordLength);
  }
  GateResult read = GatedReadFile(channel.handle, channel.buffer, length, &channel.bufferCount);
  if (read.failed()) {
    channel.bufferCount = 0;
    // On any other channel ERROR_HANDLE_EOF (the one last error that maps to kEndOfInput)
    // ends the input, and so does a pipe whose writer has closed.
    if (channel.deviceKind == kDeviceDisk ||
        (read.lastError != win32::kErrorHandleEof && read.lastError != win32::kErrorBrokenPipe)) {
      return read.errorNumber();
    }
  }
  return kNoError;
}
