/*
 * Takes a channel apart, for a close or an open that failed midway; unlinking comes first, so that
 * no new lookup finds a record being freed.
 */
#include "runtime/channels/channel.h"
#include "runtime/syscall/gated_calls.h"

ErrorNumber DismantleChannel(Channel* channel, bool closeHandle) {
  ErrorNumber firstError = RemoveChannel(channel);
  if (closeHandle) {
    GateResult closed = GatedCloseHandle(channel->handle);
    if (closed.failed() && firstError == kNoError) firstError = closed.errorNumber();
  }
  // The record ends here: its name goes with it, then its block.
  channel->~Channel();
  // The channel's buffer lies in this same block and goes with it.
  SysFreeString(reinterpret_cast<char*>(channel));
  return firstError;
}

ErrorNumber CloseChannel(ChannelNumber number) {
  Channel* channel;
  if (FindChannel(number, channel) != kNoError) return kNoError;
  return DismantleChannel(channel, true);
}
