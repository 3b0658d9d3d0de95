/*
 * Keeps the channels in a singly linked list, newest first, holding one lock across each walk or
 * change of the links.
 */
#include "runtime/channels/channel.h"

ErrorNumber FindChannel(ChannelNumber number, Channel*& channel) {
  TakeLock(processState.channelListLock);
  Channel* found = processState.channelListHead;
  while (found != nullptr && found->number != number) found = found->next;
  ReleaseLock(processState.channelListLock);
  channel = found;
  return found != nullptr ? kNoError : kNoSuchChannel;
}

void InsertChannel(Channel* channel) {
  TakeLock(processState.channelListLock);
  channel->next = processState.channelListHead;
  processState.channelListHead = channel;
  ReleaseLock(processState.channelListLock);
}

ErrorNumber RemoveChannel(Channel* channel) {
  TakeLock(processState.channelListLock);
  Channel* rest = channel->next;
  channel->next = nullptr;
  // The address of the pointer that leads to the channel, so the head needs no special case:
  // removing B from A, B, C stops at A's next and stores C there.
  Channel** link = &processState.channelListHead;
  while (*link != nullptr && *link != channel) link = &(*link)->next;
  ErrorNumber error = kChannelNotListed;
  if (*link != nullptr) {
    *link = rest;
    error = kNoError;
  }
  ReleaseLock(processState.channelListLock);
  return error;
}
