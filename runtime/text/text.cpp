#include "runtime/text/text.h"

#include "runtime/platform/system_api.h"

ErrorNumber AllocateText(Text& text, uint32_t length) {
  text.Release();
  if (length == 0) return kNoError;
  if (length > kTextLimit) return kNoStorage;
  // The allocator reserves room for its own terminator after `length` bytes and, with a
  // null source, leaves the bytes as they are; the NUL after them is set here.
  char* bytes = SysAllocStringByteLen(nullptr, length);
  if (bytes == nullptr) return kNoStorage;
  bytes[length] = '\0';
  text.length_ = length;
  text.bytes_ = bytes;
  return kNoError;
}

void Text::FreeStorage(char* bytes) { SysFreeString(bytes); }
