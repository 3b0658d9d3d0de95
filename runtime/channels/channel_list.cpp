#include "runtime/channels/channel.h"

Channel* channelListHead;
LockWord channelListLock;
LockWord openLock;

ErrorNumber FindChannel(ChannelNumber number, Channel*& channel) {
  TakeLock(channelListLock);
  Channel* found = channelListHead;
  while (found != nullptr && found->number != number) found = found->next;
  ReleaseLock(channelListLock);
  channel = found;
  return found != nullptr ? kNoError : kErrorBadChannelNumber;
}

void InsertChannel(Channel* channel) {
  TakeLock(channelListLock);
  channel->next = channelListHead;
  channelListHead = channel;
  ReleaseLock(channelListLock);
}

ErrorNumber RemoveChannel(Channel* channel) {
  TakeLock(channelListLock);
  Channel* rest = channel->next;
  channel->next = nullptr;
  Channel** link = &channelListHead;
  while (*link != nullptr && *link != channel) link = &(*link)->next;
  ErrorNumber error = kErrorChannelNotListed;
  if (*link != nullptr) {
    *link = rest;
    error = kNoError;
  }
  ReleaseLock(channelListLock);
  return error;
}
