#include "runtime/text/text.h"

#include "runtime/platform/system_api.h"

ErrorNumber AllocateText(Text& text, uint32_t length) {
  text = Text{};
  if (length == 0) return kNoError;
  if (length > kTextLimit) return kErrorOutOfMemory;
  // The allocator reserves room for its own terminator after `length` bytes and, with a
  // null source, leaves the bytes as they are; the NUL after them is set here.
  char* bytes = SysAllocStringByteLen(nullptr, length);
  if (bytes == nullptr) return kErrorOutOfMemory;
  bytes[length] = '\0';
  text.length = length;
  text.bytes = bytes;
  return kNoError;
}

void ReleaseText(Text& text) {
  if (text.bytes != nullptr) SysFreeString(text.bytes);
  text = Text{};
}
